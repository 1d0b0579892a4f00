#!/bin/sh
# Stand-in of LSF's job commands that the REST daemon runs for one job (bsub, bkill, bstop,
# bresume, bpeek, and bjobs for a job's files), installed under each name. Every run is recorded
# beside the program, which a test installs into a directory of its own: <name>.argv (the
# arguments, each ended by a NUL byte), <name>.id (user, group and all group ids), <name>.env
# (the environment) and one line in calls. <name>.out replaces what it prints, <name>.err goes to
# standard error, <name>.status is the exit status.
here=$(dirname "$0")
name=${0##*/}
printf '%s\0' "$@" >"$here/$name.argv" 2>/dev/null
printf '%s %s %s\n' "$(id -u)" "$(id -g)" "$(id -G)" >"$here/$name.id" 2>/dev/null
env >"$here/$name.env" 2>/dev/null
echo "$name $*" >>"$here/calls" 2>/dev/null

status=0
[ -f "$here/$name.status" ] && status=$(cat "$here/$name.status")
[ -f "$here/$name.err" ] && cat "$here/$name.err" >&2
if [ -f "$here/$name.out" ]; then
  cat "$here/$name.out"
  exit "$status"
fi

for last in "$@"; do :; done
case "$name" in
bsub)
  id=303
  [ -f "$here/bsub.jobid" ] && id=$(cat "$here/bsub.jobid")
  echo "Job <$id> is submitted to queue <normal>." ;;
bkill) echo "Job <$last> is being terminated" ;;
bstop) echo "Job <$last> is being stopped" ;;
bresume) echo "Job <$last> is being resumed" ;;
bpeek) printf '<< output from stdout >>\noutput of job %s\n' "$last" ;;
bjobs) printf -- '- - /tmp\n' ;;
*)
  echo "$name: not a stand-in of this directory" >&2
  exit 255 ;;
esac
exit "$status"
