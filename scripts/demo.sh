#!/usr/bin/env bash
# The whole system on one machine, from a release build: scripts/cluster.sh starts the
# stand-in cluster daemons and the real services, then a short tour follows one job from
# its submission through jobwatchd, the REST daemon and the exporters, runs a task through
# vnexe and asks the scheduler's parameters and hosts; everything started is stopped.
set -euo pipefail
build=${1:-build/release}
here=$(cd "$(dirname "$0")/.." && pwd)
export VORN_BUILD=$build
cluster=$here/scripts/cluster.sh
rest=$here/testing/e2e/restclient.py

work=$(mktemp -d "${TMPDIR:-/tmp}/vorn-demo.XXXXXX")
cleanup() {
  local status=$?
  bash "$cluster" stop "$work" >/dev/null 2>&1 || true
  if [[ $status != 0 ]]; then
    echo "demo: failed (status $status); the end of each daemon's log:" >&2
    for log in "$work"/log/*; do
      [[ -s $log ]] && { echo "--- $log"; tail -n 5 "$log"; } >&2
    done
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

step() { printf '\n$ %s\n' "$*"; }
note() { printf '%-12s %s\n' "$1" "$2"; }

bash "$cluster" start "$work" | grep -v '^ready'
# shellcheck disable=SC1091
. "$work/cluster.env"
port() { sed -n "s/^$1=//p" "$work/run/ports"; }
base=http://127.0.0.1:$(port REST_PORT)/zel/v9.2
me=$(id -un)
host=$(hostname)

step vsub -J hello sleep 600
vsub -J hello sleep 600
id=201
bash "$cluster" sched "$work" new "$id" "$me" hello "sleep 600"
note scheduler "accepted job $id and wrote its JOB_NEW line to the event stream"
# jobwatchd follows the stream; the job shows once it has read the line.
for _ in $(seq 50); do
  vjobs -u all 2>/dev/null | grep -q "^$id .* hello" && break
  sleep 0.1
done
step "vjobs -u all        # the job information service (jobwatchd) answers"
vjobs -u all

bash "$cluster" sched "$work" start "$id" localhost
note scheduler "started job $id on localhost and wrote its JOB_START line"
for _ in $(seq 50); do
  vjobs -u all 2>/dev/null | grep -q "^$id .* RUN " && break
  sleep 0.1
done
step vjobs -u all
vjobs -u all

step "vtask -m localhost hostname        # a remote task through vnexe"
if [[ ! -f $work/run/vnexe.pid ]]; then
  echo "(vnexe runs as root only; this demo runs as $me)"
else
  timeout 20 vtask -m localhost hostname || echo "(vtask ended with status $?)"
fi

step "POST $base/login    # the demo login: demo, password demo"
token=$(python3 "$rest" login "$base" demo demo)
echo "token ${token:0:24}... (a signed token for user demo)"
step "GET $base/hosts"
python3 "$rest" hosts "$base" "$token"
step "GET $base/jobs?user=all&status=all"
python3 "$rest" jobs "$base" "$token"

metrics=http://127.0.0.1:$(port EXPORTER_PORT)/metrics
step "GET $metrics    # zel-eda-exporter: running jobs, slots"
python3 "$rest" metrics "$metrics" lsf_job_runtime
python3 "$rest" metrics "$metrics" lsf_job_runjobs
python3 "$rest" metrics "$metrics" lsf_cluster_maxslots
if [[ -n $(port TALLY_PORT) ]]; then
  step "GET http://127.0.0.1:$(port TALLY_PORT)/metrics    # tally-exporter, licences"
  python3 "$rest" metrics "http://127.0.0.1:$(port TALLY_PORT)/metrics" lsf_lic_
else
  step "tally-exporter /metrics"
  echo "(tally-exporter did not start; see its log in the cluster's log directory)"
fi

step vparams
vparams
step vhosts
vhosts

echo
note vnps "$(($(wc -l <"$work/work/vnps.info.$host") - 1)) lines of process information in vnps.info.$host"
bash "$cluster" stop "$work"
