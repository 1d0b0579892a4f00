#!/bin/sh
# Stand-in of the system's command-line client zel, put together at build time from this file
# and one file per sub-command (sub-<name>.sh, each defining zel_<name>), so that a sub-command is
# added as one more file. Every run is recorded beside the program itself, which a test installs
# into a directory of its own: zel.argv (the arguments, each ended by a NUL byte), zel.id (user,
# group and all group ids), zel.env (the environment) and one line in calls. zel.out replaces
# what a sub-command prints, zel.err goes to standard error, zel.status is the exit status.
here=$(dirname "$0")
name=zel

# A directory the user it runs as may not write keeps no record, and says nothing of it.
record() {
  {
    printf '%s\0' "$@" >"$here/$name.argv"
    printf '%s %s %s\n' "$(id -u)" "$(id -g)" "$(id -G)" >"$here/$name.id"
    env >"$here/$name.env"
    echo "$name $*" >>"$here/calls"
  } 2>/dev/null
}

# What the test chose to print, when it chose; the status the test chose, else 0.
chosen() {
  [ -f "$here/$name.err" ] && cat "$here/$name.err" >&2
  if [ -f "$here/$name.out" ]; then
    cat "$here/$name.out"
    return 0
  fi
  return 1
}
status() {
  if [ -f "$here/$name.status" ]; then cat "$here/$name.status"; else echo 0; fi
}
