#!/bin/sh
# Stand-in of the wider product's programs that the REST daemon runs as a user, installed under
# each name: vview (job output), vncjob, dcvjob, rdpdesk and vsub (submissions), vread (job
# messages), vnclink and rdplink (access addresses). Every run is recorded beside the program,
# which a test installs into a directory of its own: <name>.argv (the arguments, each ended by a
# NUL byte), <name>.id (user, group and all group ids), <name>.env (the environment) and one line
# in calls. <name>.out replaces what it prints, <name>.err goes to standard error, <name>.status
# is the exit status.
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

# What each prints otherwise; the submissions in the job number form of the scheduler in use.
case "$name" in
vncjob | dcvjob | rdpdesk | vsub)
  id=202
  [ -f "$here/$name.jobid" ] && id=$(cat "$here/$name.jobid")
  if [ -n "${VN_ENVDIR-}" ]; then
    echo "Job $id is submitted to queue normal."
  else
    echo "Job <$id> is submitted to queue <normal>."
  fi ;;
vview)
  for last in "$@"; do :; done
  printf 'output of job %s\n' "$last" ;;
vnclink | rdplink)
  printf '{"Code":0,"Message":"","Url":"https://vis.example/%s"}\n' "$1" ;;
vread) ;;
*)
  echo "$name: not a stand-in of this directory" >&2
  exit 2 ;;
esac
exit "$status"
