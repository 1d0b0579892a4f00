#!/bin/sh
# Stand-in for a site esub written in sh: it sources the parameter file, as such hooks do,
# and writes every VN_SUB_ variable it then holds, one NAME=value line each and sorted, to
# the file named by STUB_ESUB_SEEN; it ends with STUB_HOOK_EXIT (default 0).
set -a
. "$VN_SUB_PARM_FILE" || exit 3
set +a
if [ -n "$STUB_ESUB_SEEN" ]; then
  env | grep '^VN_SUB_' | grep -v '^VN_SUB_\(PARM_FILE\|ABORT_VALUE\|MODIFY_FILE\|MODIFY_ENVFILE\)=' |
    sort >"$STUB_ESUB_SEEN"
fi
exit "${STUB_HOOK_EXIT:-0}"
