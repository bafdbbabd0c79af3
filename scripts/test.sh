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
scripts/ctest_quietly.sh "$build"
