#!/usr/bin/env bash
# Counts instructions (valgrind's callgrind, repeatable on a busy machine, unlike CPU time)
# of a render, and prints how many of them the FM core runs and how many everything else
# costs on top: our platform, mixing, resampling and file writing.
#
#   bench/render_instructions.sh [build dir] [tune] [extension]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
tune=${2:-examples/greensleeves.snd}
ext=${3:-wav}
command -v valgrind >/dev/null || { echo "needs valgrind (apt-get install valgrind)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
valgrind --tool=callgrind --callgrind-out-file="$work/profile" \
  "$build/play/play" -a -o "$work/out.$ext" "$tune" >/dev/null 2>&1
callgrind_annotate --threshold=100 "$work/profile" 2>/dev/null | awk -v tune="$tune" -v ext="$ext" '
  /PROGRAM TOTALS/ { gsub(",", "", $1); total = $1 + 0 }
  /file:function/ { listing = 1; next }
  /Auto-annotated source/ { listing = 0 }
  listing && /libadplug/ { gsub(",", "", $1); core += $1 }
  END {
    printf "%s -> .%s: %.3g instructions, FM core %.1f %%, everything else %.1f %% on top of the core\n",
           tune, ext, total, 100 * core / total, 100 * (total - core) / core
  }'
