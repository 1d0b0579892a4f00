#!/bin/sh
# Stand-in of LSF's query commands, installed under each command's name (lsclusters, lsid,
# bhosts, lshosts, lsload, bqueues, blimits, bmgroup, bugroup, busers, bparams, bjobs, bread). It prints the text a test put into STUB_LSF_DIR,
# in the file named after the command and its first argument ("bhosts-s") or the command alone
# ("bmgroup"), else a small sample cluster. <name>.status holds the exit status and <name>.err
# what goes to standard error; every run is noted as one line in STUB_LSF_DIR/calls. Listings
# given names (groups, hosts, queues) print only those named, and fail for names they do not hold.
name=${0##*/}
dir=${STUB_LSF_DIR-}
if [ -n "$dir" ]; then
  echo "$name $*" >>"$dir/calls"
fi

sample() {
  case "$name$1" in
  lsclusters*)
    printf 'CLUSTER_NAME   STATUS   MASTER_HOST   ADMIN      HOSTS  SERVERS\n'
    printf 'lsfcluster     ok       hosta         lsfadmin       3        3\n' ;;
  lsid*)
    if [ -n "${VN_ENVDIR-}" ]; then
      printf 'TrevaneZEL Suite 9.2.1, Nov 20 2026\n'
    else
      printf 'IBM Spectrum LSF Standard 10.1.0.13, Apr 15 2022\n'
    fi
    printf '\nMy cluster name is lsfcluster\nMy master name is hosta\n' ;;
  bhosts-s)
    printf 'RESOURCE                 TOTAL       RESERVED       LOCATION\n'
    printf 'lic_a                    10.0        2.0            hosta hostb\n'
    printf 'scratch                  500         0.0            hostc\n' ;;
  blimits-l)
    printf 'INTERNAL RESOURCE LIMITS:\n\n'
    printf 'NAME      USERS  QUEUES  HOSTS  PROJECTS  APPS  SLOTS  MEM     TMP  SWP  JOBS\n'
    printf 'lim1      u1     normal  -      -         -     3/10   2G/8G   -    -    1/5\n'
    printf 'lim2      -      -       -      -         -     -      -       -    -    -\n\n'
    printf 'EXTERNAL RESOURCE LIMITS:\n\n'
    printf 'NAME      USERS  QUEUES  HOSTS  PROJECTS  APPS  LIC_A\n'
    printf 'lic1      all    -       -      p1        -     1/4\n' ;;
  bhosts-l)
    for h in hosta hostb hostc; do
      printf 'HOST  %s\n' "$h"
      printf 'STATUS           CPUF  JL/U    MAX  NJOBS    RUN  SSUSP  USUSP    RSV DISPATCH_WINDOW\n'
      printf 'ok              60.00     -      8      2      2      0      0      0      -\n\n'
    done ;;
  lshosts-l)
    for h in hosta hostb hostc; do
      printf '\nHOST_NAME:  %s\n' "$h"
      printf 'type             model  cpuf ncpus ndisks maxmem maxswp maxtmp rexpri server nprocs\n'
      printf 'X86_64      Intel_EM64T  60.0     8      1    16G     4G 40000M      0    Yes      1\n'
    done ;;
  lsload-l)
    printf 'HOST_NAME       status  r15s   r1m  r15m   ut    pg    io  ls    it   tmp   swp   mem\n'
    printf 'hosta               ok   0.2   0.3   0.4   5%%   0.0     1   2     3   35G    3G    4G\n'
    printf 'hostb               ok   1.0   1.0   1.0  50%%   0.0     0   0     9   35G    4G    8G\n'
    printf 'hostc             unavail\n' ;;
  lshosts-T)
    for h in hosta hostb hostc; do
      printf 'Host[16G] %s\n    Socket\n        core(0 4)\n        core(1 5)\n' "$h"
    done ;;
  bqueues-l)
    printf 'QUEUE: normal\n  -- For normal low priority jobs, running only if hosts are lightly loaded.\n\n'
    printf 'PARAMETERS/STATISTICS\n'
    printf 'PRIO NICE STATUS          MAX JL/U JL/P JL/H NJOBS  PEND   RUN SSUSP USUSP  RSV\n'
    printf ' 30   20  Open:Active       -    -    -    -     5     1     3     1     0    0\n\n'
    printf 'SCHEDULING PARAMETERS\n\nUSERS: all\nHOSTS:  all ~hostc\n\n'
    printf 'QUEUE: owners\n  -- Owned hosts.\n\nPARAMETERS/STATISTICS\n'
    printf 'PRIO NICE STATUS          MAX JL/U JL/P JL/H NJOBS  PEND   RUN SSUSP USUSP  RSV\n'
    printf ' 43   20  Open:Active      16    4    -    -     0     0     0     0     0    0\n\n'
    printf 'SCHEDULING POLICIES:  EXCLUSIVE\nPREEMPTION:  PREEMPTIVE[normal idle]\n'
    printf 'USERS: ug1/ alice\nHOSTS:  hg_linux/ hostc+2\n' ;;
  bmgroup*)
    printf 'GROUP_NAME    HOSTS\n'
    printf 'hg_linux     hosta hostb\n'
    printf 'hg_gpu       hostc\n'
    printf 'hg_empty\n' ;;
  bugroup*)
    printf 'GROUP_NAME:  ug1\nUSERS: u1 u2\nGROUP_ADMIN: boss\nSHARES: [u1, 10] [u2,5]\n'
    printf 'PRIO: 4\n\nGROUP_NAME:  ug2\nUSERS: u3\nGROUP_ADMIN: -\n' ;;
  busers*)
    printf 'USER/GROUP          JL/P    MAX  NJOBS   PEND    RUN  SSUSP  USUSP    RSV\n'
    printf 'ug1                    -     20      3      1      2      0      0      0\n'
    printf 'u1                     -      -      2      1      1      0      0      0\n' ;;
  bparams-l)
    printf 'System default queue for batch processing:\n    DEFAULT_QUEUE = normal (low priority)\n'
    printf 'Job Dispatch interval:\n    JOB_SCHEDULING_INTERVAL = 5 (seconds)\n'
    printf 'Maximum number of jobs in a job array:\n    MAX_JOB_ARRAY_SIZE = 1000\n'
    printf 'The power control commands:\n    POWER_SUSPEND_CMD = /opt/power/off\n' ;;
  *)
    echo "$name: no sample output" >&2
    return 1 ;;
  esac
}

output() {
  if [ -n "$dir" ] && [ -f "$dir/$name$1" ]; then
    cat "$dir/$name$1"
  elif [ -n "$dir" ] && [ -f "$dir/$name" ]; then
    cat "$dir/$name"
  else
    sample "$1"
  fi
}

# The names after the options of a group listing.
names=""
case "$name" in
bmgroup | bugroup | bhosts | lshosts | lsload | bqueues)
  skip=""
  for arg in "$@"; do
    if [ -n "$skip" ]; then
      skip=""
      continue
    fi
    case "$arg" in
    -m | -u) skip=1 ;; # bqueues' host and user filters take a value
    -*) ;;
    *) names="$names $arg" ;;
    esac
  done ;;
esac

status=0
if [ -n "$dir" ] && [ -f "$dir/$name.status" ]; then
  status=$(cat "$dir/$name.status")
fi
if [ -n "$dir" ] && [ -f "$dir/$name.err" ]; then
  cat "$dir/$name.err" >&2
fi

if [ -z "$names" ]; then
  output "$1" || exit 255
  exit "$status"
fi

# Only the named objects: rows after the header (bmgroup, lsload), or blocks opened by a line that
# names one (bugroup, bhosts, lshosts, bqueues).
output "$1" | awk -v names="$names" -v cmd="$name" -v opt="$1" '
  BEGIN { n = split(names, want, " "); for (i = 1; i <= n; i++) asked[want[i]] = 1 }
  cmd == "bmgroup" || cmd == "lsload" {
    if (NR == 1) { print; next }
    if ($1 in asked) { print; seen[$1] = 1 }
    next
  }
  /^GROUP_NAME:|^HOST |^HOST_NAME:|^QUEUE:|^Host\[/ { keep = ($2 in asked); if (keep) seen[$2] = 1 }
  keep { print }
  END {
    bad = 0
    for (g in asked) if (!(g in seen)) { print g ": not found" > "/dev/stderr"; bad = 1 }
    exit bad ? 255 : 0
  }'
rc=$?
[ "$rc" -ne 0 ] && exit "$rc"
exit "$status"
