#!/usr/bin/env bash
# Fuzzes every target for the given seconds each (default 60), all at once, one core each.
#
#   scripts/fuzz.sh [--scratch] [seconds]
#
# Builds the libFuzzer targets with clang into build-fuzz, runs each from a working corpus
# (fuzz/corpus-<name>/, seeded with fuzz/corpus/<name>/ and the example tunes), and then
# merges the inputs that add coverage back into fuzz/corpus/<name>/, so the committed seeds
# grow only with new coverage. With --scratch (CI's smoke) the working corpora are temporary
# and nothing is merged, so the checkout stays as it was. Crashes, hangs over 1 s, leaks and sanitizer reports land in
# fuzz/findings/<name>/; the script exits non-zero if there is any.
set -euo pipefail
cd "$(dirname "$0")/.."

scratch=
if [ "${1:-}" = --scratch ]; then
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  shift
fi
seconds=${1:-60}
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: scripts/fuzz.sh [--scratch] [seconds per target]" >&2
  exit 2
fi

targets=(fuzz_convert fuzz_play fuzz_sbi fuzz_notation)
build=build-fuzz
findings=fuzz/findings

scripts/setup.sh test fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -DFUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# The player's input starts with its output choice, so it gets the examples once per choice.
seed_examples() {
  local name=$1 work=$2 tune
  for tune in examples/*.snd; do
    if [ "$name" = fuzz_play ]; then
      for choice in 0 1 2; do
        { printf "\\x0$choice"; cat "$tune"; } >"$work/example-$choice-$(basename "$tune")"
      done
    elif [ "$name" = fuzz_convert ]; then
      cp "$tune" "$work/"
    elif [ "$name" = fuzz_notation ]; then
      cp "$tune" "${tune%.snd}.tune" "$work/"
    fi
  done
}

pids=()
for name in "${targets[@]}"; do
  work=${scratch:-fuzz}/corpus-$name
  mkdir -p "$work" "$findings/$name"
  cp -n fuzz/corpus/"$name"/* "$work/" 2>/dev/null || true
  seed_examples "$name" "$work"
  "$build/fuzz/$name" "$work" -max_total_time="$seconds" -timeout=1 -rss_limit_mb=2048 \
    -artifact_prefix="$findings/$name/" -print_final_stats=1 >"$findings/$name.log" 2>&1 &
  pids+=($!)
done

failed=0
clean=()
for i in "${!targets[@]}"; do
  name=${targets[$i]}
  if wait "${pids[$i]}"; then
    clean+=("$name")
    echo "$name: no finding ($(grep -E '^stat::number_of_executed_units' "$findings/$name.log" |
      awk '{print $2}') runs, $(grep -oE 'cov: [0-9]+' "$findings/$name.log" | tail -1))"
  else
    echo "$name: FINDING, see $findings/$name.log and $findings/$name/" >&2
    failed=1
  fi
done

# What the runs found that reaches code the committed seeds do not goes into them; edges only,
# not hit counts, so that they stay a few dozen small files. The examples take part as seeds
# already held, so they are not copied in themselves. A target with a finding is left out until
# it is mended: its crashing seeds would skew what counts as new.
[ -n "$scratch" ] && exit "$failed"
for name in "${clean[@]}"; do
  held=$(mktemp -d)
  cp fuzz/corpus/"$name"/* "$held/" 2>/dev/null || true
  seed_examples "$name" "$held"
  before=$(ls "$held")
  "$build/fuzz/$name" -merge=1 -use_counters=0 "$held" "fuzz/corpus-$name" >"$findings/$name.merge.log" 2>&1 ||
    { echo "$name: merge failed, see $findings/$name.merge.log" >&2; failed=1; }
  added=0
  for file in "$held"/*; do
    if ! grep -qxF "$(basename "$file")" <<<"$before"; then
      cp "$file" fuzz/corpus/"$name"/
      added=$((added + 1))
    fi
  done
  echo "$name: $added new seeds in fuzz/corpus/$name"
  rm -rf "$held"
done

exit "$failed"
