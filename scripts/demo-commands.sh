#!/usr/bin/env bash
# Shows the system at work from a release build: starts a minicluster from the demo
# cluster of examples/ on loopback addresses with a generated configuration directory,
# runs the user commands against it and stops everything it started.
set -euo pipefail
build=${1:-build/release}
here=$(cd "$(dirname "$0")/.." && pwd)
export MINICLUSTER=$build/testing/minicluster/minicluster
vhinfo=$build/resman/cmd/vhinfo/vhinfo
vhosts=$build/resman/cmd/vhosts/vhosts
vmgroup=$build/resman/cmd/vmgroup/vmgroup
cmds=$build/resman/cmd

for program in "$MINICLUSTER" "$vhinfo" "$vhosts" "$vmgroup"; do
  if [[ ! -x $program ]]; then
    echo "demo: $program is not built; run make demo from the top of the tree." >&2
    exit 1
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vorn-demo.XXXXXX")
cleanup() {
  bash "$here/scripts/minicluster.sh" stop "$work/conf" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

started=$(bash "$here/scripts/minicluster.sh" start "$work/conf" "$here/examples/demo-cluster.yaml")
export VN_ENVDIR=$work/conf
unset VN_CONFDIR
echo "demo: $(head -1 <<<"$started") on loopback, VN_ENVDIR=$VN_ENVDIR"
status=0
# Each line: the program, then the name it is shown as, then its arguments.
while read -r program name args; do
  echo
  echo "\$ $name${args:+ $args}"
  # shellcheck disable=SC2086
  (exec -a "$name" "$program" $args </dev/null) || status=$?
done <<EOF_RUNS
$vhinfo vhinfo
$vhinfo vhinfo -l
$vhinfo vhinfo -w
$vhinfo vhinfo -j
$vhinfo vhinfo -s
$vhosts vhosts
$vhosts vhosts -l
$vhosts vhosts -j
$vmgroup vmgroup
$(dirname "$vmgroup")/vugroup vugroup
$cmds/vparams/vparams vparams
$cmds/vapps/vapps vapps
$cmds/vjdep/vjdep vjdep 103
$cmds/vrequeue/vrequeue vrequeue 101
$cmds/vgdel/vgdel vgdel /nightly
EOF_RUNS
exit "$status"
