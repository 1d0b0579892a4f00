#!/bin/sh
# Stand-in of LSF's command wrapper: notes its arguments in STUB_ARGS_LOG and runs the command
# it names with the rest of them; the wrapper's own header line is the listing's first line.
if [ -n "${STUB_ARGS_LOG-}" ]; then
  echo "lsfcmd $*" >>"$STUB_ARGS_LOG"
fi
exec "$@"
