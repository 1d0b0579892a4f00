#!/bin/bash
# Builds the concurrent job query test alone under ThreadSanitizer (the library, the
# service library and the job information service's code with it) in a tree of its own,
# and runs it; any data race between the query threads fails the run.
# Usage: run.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
cmake -S "$src" -B "$build" --log-level=WARNING -Wno-dev -DCMAKE_BUILD_TYPE=Debug \
  -DVORN_TESTS=OFF -DVORN_SANITIZE=OFF -DVORN_TSAN_QUERY=ON \
  -DCMAKE_C_FLAGS="-fsanitize=thread" -DCMAKE_CXX_FLAGS="-fsanitize=thread" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
cmake --build "$build" -j "${JOBS:-3}" --target jobwatchd_query_tsan >/dev/null
TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1" \
  "$build/resman/service/jobwatchd/jobwatchd_query_tsan"
