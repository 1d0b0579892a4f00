#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the fuzzers and the demo need.
# Idempotent and quiet when everything is present; refreshes the package index only
# when something is missing.
set -euo pipefail

packages=(
  # toolchain
  g++ make cmake pkg-config ccache lld clang-14 libclang-rt-14-dev libfuzzer-14-dev clang-format-14
  # the fuzz build: clang 19, the first that takes libstdc++ 12's std::expected
  clang-19 libclang-rt-19-dev
  # test and benchmark frameworks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # libraries the system names
  libtirpc-dev libyaml-dev libcyaml-dev libhwloc-dev hwloc libnuma-dev tcl8.6-dev
  zlib1g-dev libnsl-dev libcurl4-openssl-dev libpam0g-dev
  # libraries chosen for the REST daemon, exporters and front ends
  libcpp-httplib-dev nlohmann-json3-dev libyaml-cpp-dev liblmdb-dev prometheus-cpp-dev
  libldap-dev libssl-dev libarchive-dev libpcre2-dev libcli11-dev libfmt-dev
  # real components used by tests and the demo
  slapd ldap-utils libpam-wrapper prometheus iproute2 jq python3 chromium
  # the static file server the REST daemon's server benchmark runs beside
  nginx-light
  # node with its npm client, which installs the REST API viewer's files below
  nodejs
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ $status == "install ok installed" ]] || missing+=("$p")
done
sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"
if [[ ${#missing[@]} -gt 0 ]]; then
  echo "deps.sh: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The REST daemon's API viewer: the files of swagger-ui-dist at a pinned version, which the
# build checks against their recorded sums and builds into the daemon. No install script of the
# package or its dependencies is run.
swagger_version=5.36.0
swagger_prefix=/opt/vorn-npm
swagger_json=$swagger_prefix/node_modules/swagger-ui-dist/package.json
if ! grep -qs "\"version\": \"$swagger_version\"" "$swagger_json"; then
  echo "deps.sh: installing swagger-ui-dist@$swagger_version" >&2
  $sudo mkdir -p "$swagger_prefix"
  $sudo npm install --prefix "$swagger_prefix" --ignore-scripts --no-audit --no-fund --silent \
    "swagger-ui-dist@$swagger_version" >/dev/null
fi
