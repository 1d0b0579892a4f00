#!/usr/bin/env bash
# Shows the job information service at work from a release build: a minicluster plays
# VNLS and VNSCHED with this machine as the master, jobwatchd replays an event history,
# synchronises with the scheduler and serves; jwlist asks it for every job.
set -euo pipefail
build=${1:-build/release}
minicluster=$build/testing/minicluster/minicluster
jobwatchd=$build/resman/service/jobwatchd/jobwatchd
jwlist=$build/resman/service/jobwatchd/demo/jwlist
jwevents=$build/resman/service/jobwatchd/demo/jwevents
vnauth=$build/testing/stubs/vnauth
for program in "$minicluster" "$jobwatchd" "$jwlist" "$jwevents" "$vnauth"; do
  if [[ ! -x $program ]]; then
    echo "demo: $program is not built; run make demo from the top of the tree." >&2
    exit 1
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vorn-jobwatchd.XXXXXX")
mc=""
jw=""
# Stopping the daemons is part of the demo: their exit statuses (jobwatchd's is the
# signal's number) are not the demo's.
cleanup() {
  local status=$?
  if [[ -n $jw ]] && kill "$jw" 2>/dev/null; then wait "$jw" 2>/dev/null || true; fi
  if [[ -n $mc ]] && kill "$mc" 2>/dev/null; then wait "$mc" 2>/dev/null || true; fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

host=$(hostname)
me=$(id -un)
mkdir -p "$work/etc" "$work/server" "$work/share/data" "$work/log" "$work/work/data/stream"
cp "$vnauth" "$work/server/"
# The service listens on every address: its port must be one the minicluster leaves free.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$work/cluster.yaml" <<EOF_FIXTURE
cluster: jobsdemo
manager: $me
managerId: $(id -u)
master: $host
conf: {VN_AUTH: vnauth, VN_SERVERDIR: "$work/server", VN_SHAREDIR: "$work/share",
       VN_CONFDIR: "$work/etc", VN_LOGDIR: "$work/log"}
hosts:
  - {name: $host, addr: 127.0.0.1, server: true}
  - {name: hosta, addr: 127.0.0.11}
  - {name: hostb, addr: 127.0.0.12}
  - {name: hostc, addr: 127.0.0.13}
vnsched:
  jobs:
    - {id: 102, user: $me, status: 4, queue: normal, name: align, jName: align, submitTime: $(($(date +%s) - 3480)), hosts: [hostb]}
    - {id: 104, user: other, status: 1, queue: normal, name: report, jName: report, submitTime: $(($(date +%s) - 3000))}
    - {id: 105, index: 2, user: $me, status: 4, queue: normal, name: "sweep[2]", jName: "sweep[2]", submitTime: $(($(date +%s) - 2900)), hosts: [hostb]}
    - {id: 105, index: 3, user: $me, status: 1, queue: normal, name: "sweep[3]", jName: "sweep[3]", submitTime: $(($(date +%s) - 2900))}
    - {id: 105, index: 4, user: $me, status: 1, queue: normal, name: "sweep[4]", jName: "sweep[4]", submitTime: $(($(date +%s) - 2900))}
EOF_FIXTURE
"$minicluster" --fixture "$work/cluster.yaml" --confdir "$work/etc" --foreground \
  </dev/null >"$work/minicluster.log" 2>&1 &
mc=$!
for _ in $(seq 100); do
  grep -q '^ready' "$work/minicluster.log" 2>/dev/null && break
  sleep 0.1
done
printf 'jobwatchd_enabled: y\n' >"$work/etc/jobwatchd.yaml"
printf 'cluster:\n  name: jobsdemo\n  administrators: [%s]\n  hosts:\n    - name: %s\n' \
  "$me" "$host" >"$work/etc/vn.yaml"
printf 'general:\n  default_queue: normal\n' >>"$work/etc/vn.yaml"
printf 'queues:\n  - {name: normal, priority: 30}\n  - {name: short, priority: 40}\n' \
  >"$work/etc/queue.yaml"
"$jwevents" "$work/work/data/vn.data" "$me" other
: >"$work/work/data/stream/vn.stream.0"

export VN_ENVDIR=$work/etc VN_SERVICE_PORT=$port
unset VN_CONFDIR
echo
echo "\$ jobwatchd -2    # in the foreground, on port $port"
"$jobwatchd" -2 >"$work/jobwatchd.log" 2>&1 &
jw=$!
for _ in $(seq 200); do
  grep -q 'The service is ready' "$work/jobwatchd.log" 2>/dev/null && break
  kill -0 "$jw" 2>/dev/null || break
  sleep 0.1
done
if ! grep -q 'The service is ready' "$work/jobwatchd.log"; then
  echo "demo: jobwatchd did not become ready:" >&2
  cat "$work/jobwatchd.log" >&2
  exit 1
fi
grep -E 'is started|processed|Finished reading|Sync|ready' "$work/jobwatchd.log" | cut -d' ' -f6-
echo
echo "\$ jwlist          # the library's multi-job query, answered by jobwatchd"
"$jwlist"
