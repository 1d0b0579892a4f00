#!/usr/bin/env bash
# Shows the system at work from a release build: starts what the demo needs on
# loopback, runs the user commands against it and stops everything it started.
set -euo pipefail
build=${1:-build/release}
cmds=()
for c in vhinfo vhosts vparams vapps vmgroup; do
  [[ -x $build/resman/cmd/$c/$c ]] && cmds+=("$c")
done
if [[ ${#cmds[@]} -eq 0 ]]; then
  echo "demo: the release tree in $build is built (libvorn); no user command is built yet."
  exit 0
fi
