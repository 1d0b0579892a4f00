#!/bin/sh
# Stand-in of the cluster listing (vcluster, lsclusters): prints the lines the test gives in
# STUB_CLUSTER_OUTPUT, notes each run in STUB_CLUSTER_LOG and exits with STUB_CLUSTER_STATUS;
# with STUB_CLUSTER_SLEEP it first waits that many seconds, as a cluster that does not answer.
# STUB_CLUSTER_FILE names a file printed instead, for output too long for the environment.
if [ -n "${STUB_CLUSTER_LOG-}" ]; then
  echo "${0##*/}" >>"$STUB_CLUSTER_LOG"
fi
if [ -n "${STUB_CLUSTER_SLEEP-}" ]; then
  sleep "$STUB_CLUSTER_SLEEP"
fi
if [ -n "${STUB_CLUSTER_FILE-}" ]; then
  cat "$STUB_CLUSTER_FILE"
else
  printf '%s' "${STUB_CLUSTER_OUTPUT-}"
fi
exit "${STUB_CLUSTER_STATUS:-0}"
