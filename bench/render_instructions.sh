#!/usr/bin/env bash
# Counts instructions (valgrind's callgrind, repeatable on a busy machine, unlike CPU time)
# of two renders of the same tune, side by side: play -s (speaker only) and play -a (FM
# only). For -a it shows how much the FM core runs and what everything else costs on top:
# our platform, mixing, resampling and file writing. Goals: -s costs less than a tenth of
# -a, and -a at most 2 % more than the FM core inside it.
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
profile() {  # option
  valgrind --tool=callgrind --callgrind-out-file="$work/profile$1" \
    "$build/play/play" "$1" -o "$work/out$1.$ext" "$tune" >/dev/null 2>&1
}
# Both at once: each is single-threaded, and the counts do not depend on the load.
profile -s &
speaker_run=$!
profile -a
wait "$speaker_run"

# "total core" of one profile: all instructions, and those inside the FM core's library.
counts() {
  callgrind_annotate --threshold=100 "$work/profile$1" 2>/dev/null | awk '
    /PROGRAM TOTALS/ { gsub(",", "", $1); total = $1 + 0 }
    /file:function/ { listing = 1; next }
    /Auto-annotated source/ { listing = 0 }
    listing && /libadplug/ { gsub(",", "", $1); core += $1 }
    END { printf "%.0f %.0f\n", total, core }'
}
read -r speaker_total speaker_core < <(counts -s)
read -r fm_total fm_core < <(counts -a)
awk -v tune="$tune" -v ext="$ext" -v st="$speaker_total" -v sc="$speaker_core" \
    -v ft="$fm_total" -v fc="$fm_core" 'BEGIN {
  printf "%s -> .%s, instructions (callgrind)\n", tune, ext
  printf "  play -s: %.4g (FM core %.4g)\n", st, sc
  printf "  play -a: %.4g (FM core %.4g, %.1f %%; everything else %.2f %% on top of the core)\n",
         ft, fc, 100 * fc / ft, 100 * (ft - fc) / fc
  printf "  -s / -a: %.4f (goal below 0.1); -a over its core: %.2f %% (goal at most 2 %%)\n",
         st / ft, 100 * (ft - fc) / fc
}'
