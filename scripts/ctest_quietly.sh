#!/usr/bin/env bash
# Runs every test of the build folder given, with extra ctest options after it, and prints
# CTest's summary when all pass, or everything but the lines of passing tests (the failures'
# whole output and the summary) when some fail. The whole run stays in <dir>/ctest.log, or in
# the file --log names (so that two runs over one folder keep both logs).
#
#   scripts/ctest_quietly.sh <dir> [--log FILE] [ctest options]
set -euo pipefail
dir=$1
shift
log=$dir/ctest.log
if [ "${1:-}" = --log ]; then
  log=$2
  shift 2
fi
# A test that hangs fails after this many seconds instead of holding the run for ever; tests
# that take longer (the live-play suite, the package build) set a TIMEOUT of their own.
default_timeout_s=300
if ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" --timeout "$default_timeout_s" "$@" \
  >"$log" 2>&1; then
  sed -n '/tests passed, /,$p' "$log"
else
  grep -v -E '^Internal ctest changing|^Test project |^ *Start +[0-9]+: |^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* +Passed +[0-9.]+ sec$' "$log"
  echo "(the whole run is in $log)"
  exit 1
fi
