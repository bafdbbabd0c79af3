#!/usr/bin/env bash
# Installs what the tests need if it is missing, builds everything with warnings as errors and
# runs every test. It builds in build-test/, so that the settings of your own build/ stay
# yours, and prints a short summary when all is well, or the whole output of what failed.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-test
scripts/setup.sh test
echo "Building everything in $build..."
scripts/build_quietly.sh "$build" -DWERROR=ON -DBUILD_TESTING=ON
echo "Running the tests..."
log=$build/ctest.log
if ctest --test-dir "$build" --output-on-failure -j "$(nproc)" >"$log" 2>&1; then
  sed -n '/tests passed, /,$p' "$log"
else
  # Everything but the lines of tests that passed: the failures' output and the summary.
  grep -v -E '^Internal ctest changing|^Test project |^ *Start +[0-9]+: |^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* +Passed +[0-9.]+ sec$' "$log"
  echo "(the whole run is in $log)"
  exit 1
fi
