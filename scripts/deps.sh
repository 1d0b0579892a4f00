#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the fuzzers and the demo need.
# Idempotent and quiet when everything is present; refreshes the package index only
# when something is missing.
set -euo pipefail

packages=(
  # toolchain
  g++ make cmake pkg-config clang-14 libclang-rt-14-dev libfuzzer-14-dev clang-format-14
  # test and benchmark frameworks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # libraries the system names
  libtirpc-dev libyaml-dev libcyaml-dev libhwloc-dev hwloc libnuma-dev tcl8.6-dev
  zlib1g-dev libnsl-dev libcurl4-openssl-dev libpam0g-dev
  # libraries chosen for the REST daemon, exporters and front ends
  libcpp-httplib-dev nlohmann-json3-dev libyaml-cpp-dev liblmdb-dev prometheus-cpp-dev
  libldap-dev libssl-dev libarchive-dev libpcre2-dev libcli11-dev libfmt-dev
  # real components used by tests and the demo
  slapd ldap-utils libpam-wrapper prometheus iproute2 jq python3
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ $status == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "deps.sh: installing ${missing[*]}" >&2
sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
