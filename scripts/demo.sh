#!/usr/bin/env bash
# Installs what building needs if it is missing, builds the programs, converts the bundled
# example to MIDI and plays it on the emulated FM chip and PC speaker; without an audio device
# it writes a WAV file instead. Everything it makes stays in build-release/.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-release
scripts/setup.sh build
echo "Building scorewright and play in $build..."
scripts/build_release.sh "$build"

tune=examples/greensleeves.snd
midi=$build/greensleeves.mid
wav=$build/greensleeves.wav

"$build/midi/scorewright" "$tune" "$midi"
echo "MIDI file written to $midi"

echo "Playing $tune on the FM chip and the PC speaker (press any key to stop)..."
status=0
"$build/play/play" -a -s "$tune" || status=$?
case $status in
  0) ;;
  130|143) exit "$status" ;;  # stopped by Ctrl-C or SIGTERM
  *)
    echo "Could not play it live (see the reason above); writing it to a sound file instead."
    "$build/play/play" -a -s -o "$wav" "$tune"
    echo "WAV file written to $wav"
    ;;
esac
