#!/bin/sh
# Stand-in of a command that a scrape step runs, installed under that command's name: notes
# its name and arguments in STUB_ARGS_LOG, prints STUB_OUTPUT, sleeps STUB_SLEEP seconds when
# set, and exits with STUB_STATUS.
if [ -n "${STUB_ARGS_LOG-}" ]; then
  echo "${0##*/} $*" >>"$STUB_ARGS_LOG"
fi
printf '%s' "${STUB_OUTPUT-}"
if [ -n "${STUB_SLEEP-}" ]; then
  sleep "$STUB_SLEEP"
fi
exit "${STUB_STATUS:-0}"
