#!/usr/bin/env bash
# Installs the release build into a staging tree (DESTDIR), checks that every program is
# there, runs the installed vhinfo and lshosts against a minicluster started by hand, as the
# README shows, and builds a client of the installed library with nothing but pkg-config,
# which then runs without LD_LIBRARY_PATH; leaves nothing.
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
  bin/bugroup bin/vparams bin/vapps bin/vjdep bin/vrequeue bin/brequeue bin/vgdel bin/vtask \
  bin/remrun bin/vview bin/vdexe bin/vnps sbin/vnexe sbin/jobwatchd bin/zelrestd \
  bin/zel-eda-exporter bin/tally-exporter bin/vntool bin/slurmwrap bin/winrun bin/hostmetrics \
  bin/acctinfo lib/libvorn.so include/vorn/vorn.h include/vorn/vnsched.h lib/pkgconfig/vorn.pc \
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

# A client of the installed library, built and run as the README shows.
cat >"$work/client.cpp" <<'CLIENT'
#include <vorn/vorn.h>

#include <cstdio>

int main() {
  char *name = vnGetClusterName();
  if (!name) {
    vnPerror("vnGetClusterName");
    return 1;
  }
  std::printf("cluster %s\n", name);
  return 0;
}
CLIENT
export PKG_CONFIG_PATH=$root/lib/pkgconfig
# shellcheck disable=SC2046 # pkg-config's words are meant to be split
c++ -std=c++20 -o "$work/client" "$work/client.cpp" $(pkg-config --cflags --libs vorn)
out=$(env -u LD_LIBRARY_PATH VN_ENVDIR="$work/cluster" "$work/client")
if [[ $out != "cluster "* ]]; then
  echo "install-smoke: the client built with pkg-config did not answer: $out" >&2
  exit 1
fi
echo "install-smoke: the installed programs answer from a minicluster started by hand, and a"
echo "install-smoke: client built with pkg-config alone runs against the installed library"
