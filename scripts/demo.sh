#!/usr/bin/env bash
# Installs what is missing, builds, converts the bundled example to MIDI and plays it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build
tune=examples/greensleeves.snd
out=build/greensleeves.mid
build/midi/scorewright "$tune" "$out"
echo "MIDI file written to $out"
