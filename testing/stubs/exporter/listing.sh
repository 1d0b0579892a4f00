#!/bin/sh
# Stand-in of a listing command that a scrape runs (zel, bhosts, lshosts, lsload, vmgroup,
# vhosts, df, vqueues, bqueues, vugroup, vjobs, bjobs), installed under that command's name. It prints the file <name>.out of the
# directory STUB_LISTINGS, or <name>-<first argument without its dash>.out when that file exists
# (so "bhosts -s" and "bhosts -o ..." can print different listings), and exits with the status
# written in the matching .status file, 0 without one. Each run is noted in STUB_ARGS_LOG.
name=${0##*/}
if [ -n "${STUB_ARGS_LOG-}" ]; then
  echo "$name $*" >>"$STUB_ARGS_LOG"
fi
dir=${STUB_LISTINGS-}
[ -n "$dir" ] || exit 0
key=$name
if [ $# -gt 0 ] && [ -f "$dir/$name-${1#-}.out" ]; then
  key="$name-${1#-}"
fi
if [ -f "$dir/$key.out" ]; then
  cat "$dir/$key.out"
fi
if [ -f "$dir/$key.status" ]; then
  exit "$(cat "$dir/$key.status")"
fi
exit 0
