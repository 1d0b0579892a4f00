#!/usr/bin/env bash
# End-to-end tests of the whole system on one machine: scripts/cluster.sh starts the
# stand-in cluster daemons and the real services from the build tree BUILD, and one job is
# followed from its submission through jobwatchd, the REST daemon and the exporter.
#   e2e_test.sh BUILD chain     the tour's chain, with assertions at every hand-over
#   e2e_test.sh BUILD script    cluster.sh itself: a second start, status, stop
#   e2e_test.sh BUILD ports     a start whose chosen ports another program takes first
# Every wait has a deadline; every port is one the kernel chose.
set -euo pipefail
build=$(cd "$1" && pwd)
case_=$2
here=$(cd "$(dirname "$0")/../.." && pwd)
cluster=$here/scripts/cluster.sh
rest=$here/testing/e2e/restclient.py
export VORN_BUILD=$build
# The chain checks hand-overs between programs; leaks are the unit tests' business, and a
# leak report's exit status would make the exporter take vjobs for a failed command.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0

work=$(mktemp -d "${TMPDIR:-/tmp}/vorn-e2e.XXXXXX")
failed=0
cleanup() {
  local status=$?
  bash "$cluster" stop "$work" >/dev/null 2>&1 || true
  if [[ $status != 0 || $failed != 0 ]]; then
    for log in "$work"/log/*; do
      [[ -f $log ]] || continue
      echo "--- the end of $log"
      tail -n 15 "$log"
    done
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAILED: $*"
  failed=1
}
expect() {
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else fail "$what"; fi
}
# Runs the command (a shell function or program) every 0.1 s until it succeeds, 15 s at most.
eventually() {
  for _ in $(seq 150); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  return 1
}
port() { sed -n "s/^$1=//p" "$work/run/ports"; }

startCluster() {
  if ! bash "$cluster" start "$work" >"$work.start" 2>&1; then
    cat "$work.start"
    rm -f "$work.start"
    exit 1
  fi
  rm -f "$work.start"
  # shellcheck disable=SC1091
  . "$work/cluster.env"
}

# The processes that start left, by pid file.
daemonPids() { cut -d' ' -f1 "$work"/run/*.pid 2>/dev/null || true; }
noneLeft() {
  local pid state
  for pid in "$@"; do
    state=$(sed -n 's/^State:[[:space:]]*\([A-Z]\).*/\1/p' "/proc/$pid/status" 2>/dev/null || true)
    [[ -z $state || $state == Z || $state == X ]] || return 1
  done
}

chain() {
  startCluster
  local me host id=201 metrics token base
  me=$(id -un)
  host=$(hostname)
  metrics=http://127.0.0.1:$(port EXPORTER_PORT)/metrics
  base=http://127.0.0.1:$(port REST_PORT)/zel/v9.2

  # The submission goes through the library to the scheduler stand-in, which gives it the
  # fixture's next id; jobwatchd learns of the job from the event stream alone (its own
  # comparison with the scheduler's list runs only every 10 minutes here).
  expect "vsub's request is accepted as job $id" \
    grep -q "^Job $id has been submitted" <(vsub -J hello sleep 600)
  expect "jobwatchd does not know job $id before its event" \
    bash -c "! vjobs -u all | grep -q '^$id '"
  bash "$cluster" sched "$work" new "$id" "$me" hello "sleep 600"
  listed() { vjobs -u all | grep -qE "^$id +$me +$1 .* hello$"; }
  expect "the JOB_NEW line reaches jobwatchd: job $id pending, named hello" eventually listed PEND

  bash "$cluster" sched "$work" start "$id" localhost
  expect "the JOB_START line reaches jobwatchd: job $id running" eventually listed RUN

  # The exporter reads the same service through vjobs: per-job metrics exist for running
  # jobs only, and the count of running jobs is the listing's.
  local running
  running=$(vjobs -u all | awk '$3 == "RUN"' | wc -l)
  expect "the exporter has job $id's per-job metrics" \
    eventually python3 "$rest" jobmetric "$metrics" "$id"
  expect "the exporter counts the $running running jobs that jobwatchd lists" \
    grep -qx "lsf_job_runjobs{cluster=\"vorndemo\"} $running" \
    <(python3 "$rest" metrics "$metrics" lsf_job_runjobs)

  token=$(python3 "$rest" login "$base" demo demo)
  expect "the REST daemon's demo login gives a token" test -n "$token"
  expect "a wrong password is refused" \
    bash -c "! python3 '$rest' login '$base' demo wrong 2>/dev/null"
  local restHosts cmdHosts
  restHosts=$(python3 "$rest" hosts "$base" "$token" | awk 'NR > 1 {print $1}' | sort)
  cmdHosts=$(vhosts | awk 'NR > 1 {print $1}' | sort)
  expect "GET /hosts lists the hosts that vhosts lists" test "$restHosts" = "$cmdHosts"

  # The REST job listing and the exporter must agree on the job's state.
  local restState
  restState=$(python3 "$rest" jobstate "$base" "$token" "$id")
  expect "GET /jobs shows job $id running, as the exporter does" test "$restState" = RUN

  # The licence exporter reads zel's licence listing (the stand-in's licence server).
  expect "tally-exporter serves" test -n "$(port TALLY_PORT)"
  local lic=http://127.0.0.1:$(port TALLY_PORT)/metrics
  expect "tally-exporter totals the licence server's solver licences" \
    grep -q '^lsf_lic_total{feature="solver",.*} 20$' <(python3 "$rest" metrics "$lic" lsf_lic_total)
  expect "tally-exporter counts alice's solver licences in use" \
    grep -qx 'lsf_lic_use{feature="solver",user="alice"} 3' <(python3 "$rest" metrics "$lic" lsf_lic_use)

  if [[ -f $work/run/vnexe.pid ]]; then
    expect "vtask -m localhost hostname runs through vnexe" \
      grep -qx "$host" <(timeout 20 vtask -m localhost hostname)
  else
    echo "skipped: vnexe runs as root only"
  fi

  expect "vnps lists jobwatchd's process" \
    eventually grep -q "^$(cut -d' ' -f1 "$work/run/jobwatchd.pid") " "$work/work/vnps.info.$host"

  # The job ends: it leaves the unfinished listing and the exporter's per-job metrics.
  bash "$cluster" sched "$work" end "$id" DONE
  gone() { ! vjobs -u all | grep -q "^$id "; }
  expect "the JOB_STATUS line reaches jobwatchd: job $id no longer unfinished" eventually gone
  expect "job $id is listed as done" bash -c "vjobs -a -u all | grep -qE '^$id +$me +DONE '"
  noMetric() { ! python3 "$rest" jobmetric "$metrics" "$id"; }
  expect "the exporter drops job $id's per-job metrics" eventually noMetric
  # The API's status word of an ended job, as the binding gives it, is FINISH.
  doneState() { test "$(python3 "$rest" jobstate "$base" "$token" "$id")" = FINISH; }
  expect "GET /jobs shows job $id finished" eventually doneState

  local pids
  pids=$(daemonPids)
  bash "$cluster" stop "$work" >/dev/null
  # shellcheck disable=SC2086
  expect "stop leaves none of the daemons running" eventually noneLeft $pids
}

script() {
  startCluster
  expect "a second start in the same directory is refused" \
    bash -c "! bash '$cluster' start '$work' 2>/dev/null"
  expect "status says each daemon runs and ends with 0" \
    bash -c "bash '$cluster' status '$work' | grep -q '^jobwatchd *running, pid'"
  local pids
  pids=$(daemonPids)
  expect "stop says so" grep -qx "cluster stopped" <(bash "$cluster" stop "$work")
  # shellcheck disable=SC2086
  expect "stop leaves none of the daemons running" eventually noneLeft $pids
  expect "status after stop ends with 1" bash -c "! bash '$cluster' status '$work' >/dev/null"
  expect "a second stop is harmless" bash -c "bash '$cluster' stop '$work' >/dev/null"
  # A pid file left behind whose number now belongs to a process that is not the cluster's.
  sleep 30 &
  local stranger=$!
  echo "$stranger 1" >"$work/run/jobwatchd.pid"
  expect "status does not take a stranger's pid for a daemon" \
    bash -c "bash '$cluster' status '$work' | grep -q '^jobwatchd *stopped'"
  bash "$cluster" stop "$work" >/dev/null
  expect "stop leaves a process that is not the cluster's alone" kill -0 "$stranger"
  kill "$stranger" 2>/dev/null || true
  expect "sched without a cluster is refused" \
    bash -c "! bash '$cluster' sched '$work.none' start 1 localhost 2>/dev/null"
}

# Another program binds a port that start chose before the daemon does (as the machine's
# other tests may): the daemon is started again on other ports, and the commands find it
# there. Each case names the daemons whose first port is taken.
ports() {
  local cases=("jobwatchd vnexe" "vnexe-control") taken name held out
  [[ $(id -u) == 0 ]] || cases=(jobwatchd)
  for taken in "${cases[@]}"; do
    echo "-- taken first: $taken"
    if ! out=$(VORN_CLUSTER_TAKE_PORT=$taken bash "$cluster" start "$work" 2>&1); then
      fail "the start becomes ready though its ports were taken ($taken)"
      echo "$out"
      return
    fi
    # shellcheck disable=SC1091
    . "$work/cluster.env"
    for name in $taken; do
      held=$(sed -n "s/^cluster.sh: ${name%-control} could not bind port \([0-9]*\) .*/\1/p" <<<"$out")
      expect "start says that ${name%-control}'s port was taken and tries others" test -n "$held"
      case ${name%-control} in
      jobwatchd)
        expect "jobwatchd serves on another port than the taken one" \
          test "$(port SERVICE_PORT)" != "$held"
        expect "vn.conf names the port jobwatchd serves on" \
          grep -qx "VN_SERVICE_PORT=$(port SERVICE_PORT)" "$work/etc/vn.conf"
        ;;
      vnexe)
        expect "vnexe serves on another port than the taken one" test "$(port EXE_PORT)" != "$held"
        expect "vn.conf names the port vnexe serves on" \
          grep -qx "VN_EXE_PORT=$(port EXE_PORT)" "$work/etc/vn.conf"
        ;;
      esac
    done
    expect "vjobs reaches jobwatchd" grep -q '^101 ' <(timeout 20 vjobs -u all)
    if [[ -f $work/run/vnexe.pid ]]; then
      expect "vtask runs through vnexe" grep -qx "$(hostname)" <(timeout 20 vtask -m localhost hostname)
    fi
    # The listener that took the port writes to run/take.<daemon>.
    holderGone() { ! find /proc/[0-9]*/fd -lname "$work/run/take.*" 2>/dev/null | grep -q .; }
    expect "the listener that took the port ends with the start" eventually holderGone
    bash "$cluster" stop "$work" >/dev/null
  done
}

case $case_ in
chain) chain ;;
script) script ;;
ports) ports ;;
*)
  echo "usage: e2e_test.sh BUILD chain|script|ports" >&2
  exit 2
  ;;
esac
exit "$failed"
