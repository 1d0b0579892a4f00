#!/usr/bin/env bash
# Starts and stops a minicluster by hand: the stand-in cluster serves in the background
# from a fixture (the demo cluster by default) with its configuration directory in DIR,
# until "stop". Any command pointed at DIR with VN_ENVDIR talks to it.
#   scripts/minicluster.sh start DIR [FIXTURE]   start it; prints the VN_ENVDIR to use
#   scripts/minicluster.sh stop DIR              stop it (SIGTERM) and wait for it
#   scripts/minicluster.sh send DIR LINE         one control line (log, fault ..., master ...)
# MINICLUSTER names the program when it is not in build/release.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
minicluster=${MINICLUSTER:-$here/build/release/testing/minicluster/minicluster}
usage() {
  sed -n '5,7s/^# *//p' "$0" >&2
  exit 2
}
[[ $# -ge 2 ]] || usage
action=$1
dir=$2
pidfile=$dir/minicluster.pid

running() {
  [[ -f $pidfile ]] && kill -0 "$(cat "$pidfile")" 2>/dev/null
}

case $action in
start)
  fixture=${3:-$here/examples/demo-cluster.yaml}
  if [[ ! -x $minicluster ]]; then
    echo "minicluster.sh: $minicluster is not built; run make first." >&2
    exit 1
  fi
  if running; then
    echo "minicluster.sh: a minicluster already runs in $dir (pid $(cat "$pidfile"))" >&2
    exit 1
  fi
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  pidfile=$dir/minicluster.pid
  rm -f "$dir/minicluster.log"
  nohup "$minicluster" --fixture "$fixture" --confdir "$dir" --foreground \
    </dev/null >"$dir/minicluster.log" 2>&1 &
  echo $! >"$pidfile"
  for _ in $(seq 100); do
    grep -q '^ready' "$dir/minicluster.log" 2>/dev/null && break
    if ! running; then
      echo "minicluster.sh: the minicluster did not start:" >&2
      cat "$dir/minicluster.log" >&2
      rm -f "$pidfile"
      exit 1
    fi
    sleep 0.1
  done
  if ! grep -q '^ready' "$dir/minicluster.log"; then
    echo "minicluster.sh: the minicluster did not become ready; see $dir/minicluster.log" >&2
    exit 1
  fi
  echo "minicluster $(sed -n 's/^ready //p' "$dir/minicluster.log") (pid $(cat "$pidfile"))"
  echo "export VN_ENVDIR=$dir"
  ;;
stop)
  if ! running; then
    echo "minicluster.sh: no minicluster runs in $dir" >&2
    rm -f "$pidfile"
    exit 0
  fi
  pid=$(cat "$pidfile")
  kill -TERM "$pid"
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    echo "minicluster.sh: pid $pid did not stop" >&2
    exit 1
  fi
  rm -f "$pidfile"
  echo "minicluster stopped"
  ;;
send)
  [[ $# -ge 3 ]] || usage
  exec "$minicluster" --confdir "$dir" --send "$3"
  ;;
*)
  usage
  ;;
esac
