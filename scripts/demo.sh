#!/usr/bin/env bash
# Shows the system at work from a release build: starts a minicluster from the demo
# cluster of examples/ on loopback addresses with a generated configuration directory,
# runs the user commands against it and stops everything it started.
set -euo pipefail
build=${1:-build/release}
here=$(cd "$(dirname "$0")/.." && pwd)
fixture=$here/examples/demo-cluster.yaml
minicluster=$build/testing/minicluster/minicluster
vhinfo=$build/resman/cmd/vhinfo/vhinfo

for program in "$minicluster" "$vhinfo"; do
  if [[ ! -x $program ]]; then
    echo "demo: $program is not built; run make demo from the top of the tree." >&2
    exit 1
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vorn-demo.XXXXXX")
mc_pid=""
cleanup() {
  exec 3>&- 2>/dev/null || true
  if [[ -n $mc_pid ]] && kill -0 "$mc_pid" 2>/dev/null; then
    kill "$mc_pid" 2>/dev/null || true
    wait "$mc_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The minicluster serves until its standard input ends: a pipe held open here.
mkdir -p "$work/conf"
mkfifo "$work/control"
"$minicluster" --fixture "$fixture" --confdir "$work/conf" <"$work/control" >"$work/ready" \
  2>"$work/minicluster.err" &
mc_pid=$!
exec 3>"$work/control"
for _ in $(seq 100); do
  grep -q '^ready' "$work/ready" 2>/dev/null && break
  if ! kill -0 "$mc_pid" 2>/dev/null; then
    echo "demo: the minicluster did not start:" >&2
    cat "$work/minicluster.err" >&2
    exit 1
  fi
  sleep 0.1
done
if ! grep -q '^ready' "$work/ready"; then
  echo "demo: the minicluster did not become ready" >&2
  exit 1
fi

export VN_ENVDIR=$work/conf
unset VN_CONFDIR
echo "demo: minicluster $(sed -n 's/^ready //p' "$work/ready") on loopback, VN_ENVDIR=$VN_ENVDIR"
status=0
for args in "" "-l" "-w" "-j" "-s"; do
  echo
  echo "\$ vhinfo $args"
  # shellcheck disable=SC2086
  "$vhinfo" $args || status=$?
done
exit "$status"
