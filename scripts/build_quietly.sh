#!/usr/bin/env bash
# Configures the folder given and builds only the targets named, printing nothing unless the
# build fails, in which case its whole output goes to standard error.
#
#   scripts/build_quietly.sh <dir> <target>...
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1
shift
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { cmake -S . -B "$dir" && cmake --build "$dir" -j "$(nproc)" --target "$@"; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "build of $* in $dir failed (its output is above)" >&2
  exit 1
fi
