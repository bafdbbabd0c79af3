#!/usr/bin/env bash
# Configures the folder given with the CMake options after it and builds everything in it,
# printing nothing unless that fails, in which case its whole output goes to standard error.
#
#   scripts/build_quietly.sh <dir> [CMake options]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1
shift
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { cmake -S . -B "$dir" "$@" && cmake --build "$dir" -j "$(nproc)"; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "the build in $dir failed (its output is above)" >&2
  exit 1
fi
