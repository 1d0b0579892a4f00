#!/usr/bin/env bash
# Installs the release build into a staging tree (DESTDIR) and runs the installed vhinfo
# and lshosts against a minicluster started by hand, as the README shows; leaves nothing.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build/release}
work=$(mktemp -d "${TMPDIR:-/tmp}/vorn-install.XXXXXX")
export MINICLUSTER=$build/testing/minicluster/minicluster
cleanup() {
  bash "$here/scripts/minicluster.sh" stop "$work/cluster" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

DESTDIR=$work/stage cmake --install "$build" --prefix /opt/vorn >/dev/null
root=$work/stage/opt/vorn
for f in bin/vhinfo bin/lshosts bin/vhosts bin/bhosts bin/vmgroup bin/vugroup bin/bmgroup \
  bin/bugroup lib/libvorn.so include/vorn/vorn.h lib/pkgconfig/vorn.pc \
  share/vorn/examples/conf/vn.conf; do
  [[ -e $root/$f ]] || { echo "install-smoke: $f was not installed" >&2; exit 1; }
done
bash "$here/scripts/minicluster.sh" start "$work/cluster" >/dev/null
for program in vhinfo lshosts; do
  out=$(VN_ENVDIR=$work/cluster "$root/bin/$program")
  if [[ $out != HOST_NAME* || $out != *hosta* ]]; then
    echo "install-smoke: the installed $program did not list the cluster:" >&2
    echo "$out" >&2
    exit 1
  fi
done
echo "install-smoke: the installed programs answer from a minicluster started by hand"
