#!/usr/bin/env bash
# The whole system on one machine, for trying it by hand (and for make demo and the
# end-to-end tests): the minicluster stands in for the cluster's daemons (VNLS, VNSCHED,
# VNJM), and the real jobwatchd, vnps, vnexe (as root), zelrestd and the exporters run
# beside it on loopback, with every setting in one directory.
#   scripts/cluster.sh start [DIR]    start everything; prints what runs where
#   scripts/cluster.sh stop [DIR]     stop what start started (SIGTERM, then SIGKILL)
#   scripts/cluster.sh status [DIR]   what runs, with its pid and port
#   scripts/cluster.sh sched DIR new ID USER NAME COMMAND | start ID HOST | end ID DONE|EXIT
#       what the scheduler does that its stand-in does not: the event line of a job it
#       accepted, and a job it starts or ends (its record and its event line)
# DIR defaults to build/cluster. VORN_BUILD names the build tree (build/release).
# After start, ". DIR/cluster.env" sets VN_ENVDIR and PATH for the commands.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${VORN_BUILD:-$here/build/release}
build=$(cd "$build" 2>/dev/null && pwd || echo "$build")
usage() {
  sed -n '6,11s/^#   //p' "$0" >&2
  exit 2
}
[[ $# -ge 1 ]] || usage
action=$1
dir=${2:-$here/build/cluster}
if [[ -d $dir ]]; then dir=$(cd "$dir" && pwd); fi
[[ $action == sched || $# -le 2 ]] || usage

# The programs, by role.
minicluster=$build/testing/minicluster/minicluster
jobwatchd=$build/resman/service/jobwatchd/jobwatchd
vnexe=$build/resman/service/vnexe/vnexe
vnps=$build/resman/service/vnps/vnps
zelrestd=$build/zelrestd/zelrestd
exporter=$build/prometheus-zel-exporter/src/zel-eda-exporter/zel-eda-exporter
tally=$build/prometheus-zel-exporter/src/tally-exporter/tally-exporter
e2e=$build/testing/e2e
# The daemons in the order they start.
daemons=(minicluster jobwatchd vnps vnexe zelrestd exporter tally)

say() { printf '%-12s %s\n' "$1" "$2"; }
# A pid file holds the pid and the process's start time, so that a file left behind, whose
# number the system has since given to another process, names nothing of ours.
startTime() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  # shellcheck disable=SC2086
  set -- $stat
  echo "${20}"
}
keep() { echo "$2 $(startTime "$2")" >"$dir/run/$1.pid"; }
# A process that lives; one that has ended but is not yet reaped counts as gone.
living() {
  local state
  state=$(sed -n 's/^State:[[:space:]]*\([A-Z]\).*/\1/p' "/proc/$1/status" 2>/dev/null) || return 1
  [[ -n $state && $state != Z && $state != X ]]
}
# The living daemon that the pid file of that name names: its pid, or failure.
alive() {
  local pid start
  read -r pid start 2>/dev/null <"$dir/run/$1.pid" || return 1
  [[ -n $pid && -n $start ]] && living "$pid" && [[ $(startTime "$pid") == "$start" ]] &&
    echo "$pid"
}

# A TCP port nobody holds on any address, with the one five above it free too (vnexe's
# control port). Free when chosen only: onFreePort deals with a port taken before its use.
freePort() {
  python3 - <<'EOF_PORT'
import socket
for _ in range(50):
    a = socket.socket(); a.bind(("", 0)); port = a.getsockname()[1]
    b = socket.socket()
    try:
        b.bind(("", port + 5)); print(port); break
    except OSError:
        pass
    finally:
        a.close(); b.close()
EOF_PORT
}

# Waits up to $2 tenths of a second for the pattern $3 in the file $4, past its first $5
# bytes (0 when not given), while the daemon $1 lives ("-": none to watch): 0 once it is
# there, 2 when the daemon said instead that another program holds its port, 1 otherwise.
awaitLine() {
  local name=$1 tenths=$2 pattern=$3 file=$4 from=${5:-0} text k
  for ((k = 0; k < tenths; k++)); do
    text=$(tail -c +$((from + 1)) "$file" 2>/dev/null) || text=""
    if grep -qE "$pattern" <<<"$text"; then return 0; fi
    if grep -qF 'Address already in use' <<<"$text"; then return 2; fi
    if [[ $name != - ]] && ! alive "$name" >/dev/null; then break; fi
    sleep 0.1
  done
  # The daemon may have said why just before it ended.
  grep -qF 'Address already in use' < <(tail -c +$((from + 1)) "$file" 2>/dev/null) && return 2
  return 1
}

# The end of the file $2 on standard error, as the reason why the daemon $1 did not start.
notReady() {
  echo "cluster.sh: $1 did not become ready; the end of $2:" >&2
  tail -n 20 "$2" >&2 2>/dev/null || true
}

# awaitLine, with the file's tail on standard error on failure.
waitFor() {
  awaitLine "$@" && return 0
  notReady "$1" "$4"
  return 1
}

# A daemon started in the background, its pid kept.
launch() {
  local name=$1 out=$2
  shift 2
  nohup "$@" </dev/null >"$out" 2>&1 &
  keep "$name" $!
}

# vnexe detaches: its pid is that of the program whose environment names this directory.
findVnexe() {
  local p exe program
  program=$(readlink -f "$vnexe")
  for p in /proc/[0-9]*; do
    exe=$(readlink "$p/exe" 2>/dev/null) || continue
    [[ $exe == "$program" ]] || continue
    if tr '\0' '\n' <"$p/environ" 2>/dev/null | grep -qxF "VN_ENVDIR=$dir/etc"; then
      # The daemon is the one whose parent is not vnexe itself.
      local parent
      parent=$(awk '/^PPid:/ {print $2}' "$p/status")
      [[ $(readlink "/proc/$parent/exe" 2>/dev/null) == "$program" ]] || { echo "${p#/proc/}"; return; }
    fi
  done
}

# The setting $1 of vn.conf given the value $2, in place of whatever it had.
setting() {
  sed -i "/^$1=/d" "$dir/etc/vn.conf"
  echo "$1=$2" >>"$dir/etc/vn.conf"
}

# For the tests (VORN_CLUSTER_TAKE_PORT lists daemons: jobwatchd, vnexe, vnexe-control):
# another program binds the first port chosen for the daemon $1 ($port; vnexe-control:
# the one five above vnexe's) before the daemon does, and holds it until the start ends.
# A port found taken already is given up for another.
holders=()
takePorts() {
  local name=$1 offsets=() try pid
  [[ " ${VORN_CLUSTER_TAKE_PORT:-} " == *" $name "* ]] && offsets+=(0)
  [[ " ${VORN_CLUSTER_TAKE_PORT:-} " == *" $name-control "* ]] && offsets+=(5)
  [[ ${#offsets[@]} -gt 0 ]] || return 0
  for ((try = 1; try <= 5; try++)); do
    python3 -c '
import socket, sys, time
held = []
try:
    for offset in sys.argv[2:]:
        s = socket.socket()
        s.bind(("", int(sys.argv[1]) + int(offset)))
        s.listen(1)
        held.append(s)
except OSError:
    print("busy", flush=True)
    sys.exit(0)
print("holding", flush=True)
time.sleep(120)
' "$port" "${offsets[@]}" >"$dir/run/take.$name" 2>&1 &
    pid=$!
    waitFor - 50 '^(holding|busy)' "$dir/run/take.$name"
    if grep -q '^holding' "$dir/run/take.$name"; then
      holders+=("$pid")
      return 0
    fi
    wait "$pid" || true
    port=$(freePort)
  done
  echo "cluster.sh: no port could be taken for the test" >&2
  return 1
}
releasePorts() {
  local pid
  for pid in "${holders[@]}"; do kill "$pid" 2>/dev/null || true; done
  holders=()
}

# jobwatchd on port $1: its process, and what awaitLine waits for.
startJobwatchd() {
  # It answers on its own port: the minicluster's stand-in of it keeps another.
  setting VN_SERVICE_PORT "$1"
  launch jobwatchd "$dir/log/jobwatchd.out" "$jobwatchd" -2
  awaiting=(jobwatchd 200 'The service is ready' "$dir/log/jobwatchd.out")
}

# vnexe on port $1 (and its control port five above): it detaches, so only its log tells.
startVnexe() {
  local log=$dir/log/vnexe.$host.log old from
  # The log goes on from the tries before: this one's lines follow its present end.
  from=$(stat -c %s "$log" 2>/dev/null || echo 0)
  old=$(sed -n 's/^VN_EXE_PORT=//p' "$dir/etc/vn.conf")
  setting VN_EXE_PORT "$1"
  # The minicluster read its fixture at its start; the copy says what runs.
  sed -i "s|VN_EXE_PORT: \"$old\"|VN_EXE_PORT: \"$1\"|" "$dir/cluster.yaml"
  "$vnexe" >"$dir/log/vnexe.out" 2>&1 </dev/null
  awaiting=(- 100 'Daemon started' "$log" "$from")
}

# Starts the daemon $1 through the function $2, which takes a port, writes the setting
# that names it and starts the daemon; the port is $3, or one chosen here. Another program
# may bind the port between its choice and the daemon's bind (the machine's other tests
# do): a daemon that ends saying so is started again on fresh ports, 5 tries at most. The
# port it serves on is left in $port.
onFreePort() {
  local name=$1 how=$2 try status awaiting=()
  port=${3:-$(freePort)}
  takePorts "$name"
  for ((try = 1; ; try++)); do
    "$how" "$port"
    status=0
    awaitLine "${awaiting[@]}" || status=$?
    [[ $status == 0 ]] && return 0
    if [[ $status == 1 || $try == 5 ]]; then
      notReady "$name" "${awaiting[3]}"
      return 1
    fi
    stopSome "$name"
    echo "cluster.sh: $name could not bind port $port or its neighbour: another program took it" \
      "meanwhile; trying other ports" >&2
    port=$(freePort)
  done
}

writeSettings() {
  local host=$1 me=$2
  printf 'jobwatchd_enabled: y\njobinfo_interval: 600\n' >"$dir/etc/jobwatchd.yaml"
  cat >"$dir/etc/vn.yaml" <<EOF_YAML
cluster:
  name: vorndemo
  administrators: [$me, demo]
  hosts:
    - name: $host
general:
  default_queue: normal
EOF_YAML
  printf 'queues:\n  - {name: normal, priority: 30}\n' >"$dir/etc/queue.yaml"
  printf '#0\n' >"$dir/work/data/vn.data"
  : >"$dir/work/data/stream/vn.stream.0"
  # The REST daemon: a port of the kernel's choice, its signing key, and a site login
  # program that accepts the user demo with the password demo.
  printf 'http_port: 0\nlog_level: warn\n' >"$dir/etc/zelrestd.yaml"
  head -c 32 /dev/urandom | base64 >"$dir/etc/zelrestd.key"
  chmod 600 "$dir/etc/zelrestd.key"
  printf '#!/bin/sh\n[ "$SCHED_USER" = demo ] && [ "$SCHED_PASS" = demo ]\n' >"$dir/sbin/sched_auth"
  chmod 755 "$dir/sbin/sched_auth"
  cat >"$dir/etc/zel-exporter.yaml" <<EOF_YAML
cluster: vorndemo
max_run_jobs: -1
master_only: false
daemon_status_file: $dir/work/daemon_status
command_timeout: 10
EOF_YAML
  : >"$dir/work/daemon_status"
}

# The commands on PATH of the exporters and of a shell that sources cluster.env: this
# repository's commands, and stand-ins of the product's vsub, vjobs, vqueues and zel.
linkCommands() {
  local c
  for c in vhinfo/vhinfo vhinfo/lshosts vhosts/vhosts vmgroup/vmgroup vmgroup/vugroup \
    vparams/vparams vapps/vapps vjdep/vjdep vrequeue/vrequeue vgdel/vgdel vtask/vtask \
    remrun/remrun vview/vview vdexe/vdexe; do
    [[ -x $build/resman/cmd/$c ]] && ln -sf "$build/resman/cmd/$c" "$dir/bin/"
  done
  for c in vsub vjobs schedevent; do ln -sf "$e2e/$c" "$dir/bin/"; done
  for c in zel vqueues; do ln -sf "$here/testing/e2e/$c" "$dir/bin/"; done
  if [[ -x $build/testing/stubs/vntt/vntt ]]; then
    cp "$build/testing/stubs/vntt/vntt" "$dir/server/"
    ln -sf "$dir/server/vntt" "$dir/bin/"
  fi
}

start() {
  local program
  for program in "$minicluster" "$jobwatchd" "$vnps" "$zelrestd" "$exporter" "$e2e/vsub" \
    "$e2e/vjobs" "$build/testing/stubs/vnauth"; do
    if [[ ! -x $program ]]; then
      echo "cluster.sh: $program is not built; run make first." >&2
      exit 1
    fi
  done
  local name pid
  for name in "${daemons[@]}"; do
    if pid=$(alive "$name"); then
      echo "cluster.sh: a cluster already runs in $dir ($name, pid $pid)" >&2
      exit 1
    fi
  done
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  # A start that fails half way stops what it had started.
  trap 'startFailed' EXIT
  rm -rf "$dir/etc" "$dir/run" "$dir/log" "$dir/work" "$dir/bin"
  mkdir -p "$dir"/{etc,run,log,server,share,sbin,bin,work/data/stream}
  # The servers that vnexe forks log and read as the users they become.
  chmod 755 "$dir" "$dir/etc" "$dir/log" "$dir/server"
  cp "$build/testing/stubs/vnauth" "$dir/server/"
  # vnps starts the container usage collector at every scan; this machine runs no job
  # containers, so its stand-in has nothing to report.
  printf '#!/bin/sh\nexit 0\n' >"$dir/server/boxgauge"
  chmod 755 "$dir/server/boxgauge"
  local host me exePort servicePort port
  host=$(hostname)
  me=$(id -un)
  exePort=$(freePort)
  sed -e "s|@HOST@|$host|g" -e "s|@USER@|$me|g" -e "s|@UID@|$(id -u)|g" -e "s|@DIR@|$dir|g" \
    -e "s|@EXE_PORT@|$exePort|g" "$here/examples/system-cluster.yaml" >"$dir/cluster.yaml"

  launch minicluster "$dir/log/minicluster.log" \
    "$minicluster" --fixture "$dir/cluster.yaml" --confdir "$dir/etc" --foreground
  waitFor minicluster 100 '^ready' "$dir/log/minicluster.log"
  say minicluster "VNLS, VNSCHED and VNJM stand-ins on 127.0.0.1-2 and 127.0.0.11-12 ($(sed -n 's/^ready //p' "$dir/log/minicluster.log"))"
  writeSettings "$host" "$me"
  linkCommands
  export VN_ENVDIR=$dir/etc
  unset VN_CONFDIR

  onFreePort jobwatchd startJobwatchd
  servicePort=$port
  say jobwatchd "the job information service, port $servicePort, events in $dir/work/data"

  # vnps stops once its parent is gone; in a cluster the host's daemon is that parent,
  # here a shell that waits for it.
  launch vnps "$dir/log/vnps.out" bash -c '"$0" -2 & echo $! >"$1"; wait' "$vnps" "$dir/run/vnps.child"
  waitFor vnps 100 . "$dir/work/vnps.info.$host"
  keep vnps-child "$(cat "$dir/run/vnps.child")"
  rm -f "$dir/run/vnps.child"
  say vnps "the process information service, $dir/work/vnps.info.$host"

  if [[ $(id -u) == 0 && -x $vnexe ]]; then
    onFreePort vnexe startVnexe "$exePort"
    exePort=$port
    local vnexePid
    vnexePid=$(findVnexe)
    [[ -n $vnexePid ]] || { echo "cluster.sh: vnexe started, but its process is not found" >&2; exit 1; }
    keep vnexe "$vnexePid"
    say vnexe "the remote execution server, port $exePort"
  else
    say vnexe "not started: it runs as root (vtask needs it)"
  fi

  launch zelrestd "$dir/log/zelrestd.out" "$zelrestd"
  waitFor zelrestd 100 'Serving HTTP: [1-9]' "$dir/log/zelrestd.out"
  local restPort
  restPort=$(sed -n 's/.*Serving HTTP: \([0-9]*\).*/\1/p' "$dir/log/zelrestd.out" | head -1)
  say zelrestd "the REST daemon, http://127.0.0.1:$restPort/zel/v9.2 (login demo, password demo)"

  launch exporter "$dir/log/exporter.out" env PATH="$dir/bin:$PATH" "$exporter" -l 127.0.0.1:0
  waitFor exporter 100 'Starting Server: 127.0.0.1:[1-9]' "$dir/log/exporter.out"
  local exporterPort
  exporterPort=$(sed -n 's/.*Starting Server: 127.0.0.1:\([0-9]*\).*/\1/p' "$dir/log/exporter.out" | head -1)
  say exporter "zel-eda-exporter, http://127.0.0.1:$exporterPort/metrics"

  # A failure of the licence exporter leaves the rest of the cluster running.
  local tallyPort=""
  if [[ -x $tally ]]; then
    launch tally "$dir/log/tally.out" env PATH="$dir/bin:$PATH" "$tally" -l 127.0.0.1:0
    if waitFor tally 100 'Starting Server: 127.0.0.1:[1-9]' "$dir/log/tally.out" 2>"$dir/log/tally.wait"; then
      tallyPort=$(sed -n 's/.*Starting Server: 127.0.0.1:\([0-9]*\).*/\1/p' "$dir/log/tally.out" | head -1)
      say tally "tally-exporter, http://127.0.0.1:$tallyPort/metrics"
    else
      tallyPort=""
      say tally "did not start; see $dir/log/tally.out"
    fi
  else
    say tally "not started: tally-exporter is not built"
  fi

  printf 'SERVICE_PORT=%s\nEXE_PORT=%s\nREST_PORT=%s\nEXPORTER_PORT=%s\nTALLY_PORT=%s\n' \
    "$servicePort" "$exePort" "$restPort" "$exporterPort" "$tallyPort" >"$dir/run/ports"
  printf 'export VN_ENVDIR=%s\nexport PATH=%s/bin:$PATH\nunset VN_CONFDIR\n' "$dir/etc" "$dir" \
    >"$dir/cluster.env"
  releasePorts
  say ready ". $dir/cluster.env   # VN_ENVDIR and PATH for the commands"
  trap - EXIT
}

startFailed() {
  local status=$?
  [[ $status == 0 ]] && return
  echo "cluster.sh: the start failed; stopping what it started" >&2
  releasePorts
  stop >/dev/null 2>&1 || true
  exit "$status"
}

# Sends SIGTERM to the named daemons at once and waits (5 s at most) until all are gone;
# SIGKILL for any that stays.
stopSome() {
  local name pid pids=() names=()
  for name in "$@"; do
    pid=$(alive "$name") || pid=""
    rm -f "$dir/run/$name.pid"
    [[ -n $pid ]] || continue
    kill -TERM "$pid" 2>/dev/null || true
    pids+=("$pid")
    names+=("$name")
  done
  local k left
  for _ in $(seq 50); do
    left=0
    for pid in "${pids[@]}"; do living "$pid" && left=1; done
    [[ $left == 0 ]] && return 0
    sleep 0.1
  done
  for k in "${!pids[@]}"; do
    if living "${pids[k]}"; then
      kill -KILL "${pids[k]}" 2>/dev/null || true
      echo "cluster.sh: ${names[k]} (pid ${pids[k]}) did not stop on SIGTERM; killed" >&2
    fi
  done
}

stop() {
  [[ -d $dir/run ]] || { echo "cluster.sh: no cluster in $dir" >&2; return 0; }
  # vnps first, so that it does not outlive the shell that is its parent; the cluster's
  # daemons last, so that the services do not see them go.
  stopSome vnps-child
  stopSome vnps vnexe jobwatchd zelrestd exporter tally
  stopSome minicluster
  echo "cluster stopped"
}

status() {
  local name pid any=1
  for name in "${daemons[@]}"; do
    if pid=$(alive "$name"); then
      say "$name" "running, pid $pid"
      any=0
    else
      say "$name" "stopped"
    fi
  done
  [[ -f $dir/run/ports ]] && sed 's/^/ports        /' "$dir/run/ports" | grep -v '=$' || true
  return $any
}

# A text as a double-quoted YAML scalar.
quoted() {
  local v=${1//\\/\\\\}
  printf '"%s"' "${v//\"/\\\"}"
}

# The scheduler's part. Its stand-in keeps the job table that the REST daemon and the
# commands read; the event stream is what jobwatchd follows.
sched() {
  [[ $# -ge 3 ]] || usage
  local verb=$1 id=$2 stream=$dir/work/data/stream/vn.stream.0 user name command status
  [[ -f $dir/run/minicluster.pid ]] || { echo "cluster.sh: no cluster in $dir" >&2; exit 1; }
  case $verb in
  new)
    [[ $# -eq 5 ]] || usage
    printf '%s\n%s\n%s\n' "$3" "$4" "$5" >"$dir/run/job.$id"
    "$e2e/schedevent" "$stream" new "$id" "$3" normal "$4" "$5"
    ;;
  start | end)
    [[ $# -eq 3 ]] || usage
    { read -r user; read -r name; read -r command; } <"$dir/run/job.$id" 2>/dev/null ||
      { echo "cluster.sh: job $id was not announced with sched new" >&2; exit 1; }
    local host=$3 flags=4
    if [[ $verb == end ]]; then
      case $3 in DONE) flags=64 ;; EXIT) flags=32 ;; *) usage ;; esac
      host=$(sed -n 4p "$dir/run/job.$id")
    fi
    "$minicluster" --confdir "$dir/etc" --send "dropjob VNSCHED $id" >/dev/null
    "$minicluster" --confdir "$dir/etc" --send "addjob VNSCHED {id: $id, user: $(quoted "$user"), queue: normal, status: $flags, hosts: [$(quoted "$host")], numProcessors: 1, name: $(quoted "$name"), jName: $(quoted "$name"), command: $(quoted "$command")}" >/dev/null
    if [[ $verb == start ]]; then
      echo "$host" >>"$dir/run/job.$id"
      "$e2e/schedevent" "$stream" start "$id" "$host"
    else
      "$e2e/schedevent" "$stream" status "$id" "$3"
    fi
    ;;
  *) usage ;;
  esac
}

case $action in
start) start ;;
sched) shift 2; sched "$@" ;;
stop) stop ;;
status) status ;;
*) usage ;;
esac
