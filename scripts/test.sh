#!/usr/bin/env bash
# Installs what the tests need if it is missing, builds everything with warnings as errors and
# runs every test. It builds in build-test/, so that the settings of your own build/ stay
# yours, and prints a short summary when all is well, or the whole output of what failed.
# The live-play suite on a sound server measures timing, so it runs alone after the others
# (about 13 minutes of real-time play); each step prints how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-test
live_suite='^play_sound_server_tests$'
scripts/setup.sh test
echo "Building everything in $build..."
scripts/timed.sh "build" scripts/build_quietly.sh "$build" -DWERROR=ON -DBUILD_TESTING=ON
echo "Running the tests..."
failed=0
scripts/timed.sh "tests" scripts/ctest_quietly.sh "$build" -E "$live_suite" || failed=1
echo "Running the live-play suite on a sound server..."
scripts/timed.sh "live-play suite" \
  scripts/ctest_quietly.sh "$build" --log "$build/ctest-live.log" -R "$live_suite" || failed=1
exit "$failed"
