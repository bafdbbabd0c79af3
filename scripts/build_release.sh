#!/usr/bin/env bash
# Builds the three programs for use, not for development: optimised, without tests,
# benchmarks or fuzz targets (and so without GoogleTest), quietly, into the folder given
# (default build-release), with extra CMake options after it. The demo, the install and the
# Debian package build this way.
#
#   scripts/build_release.sh [dir] [CMake options]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-release}
shift || true
scripts/build_quietly.sh "$dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF "$@"
