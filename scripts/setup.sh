#!/usr/bin/env bash
# Installs the Debian packages needed to build, run and test both programs.
# Safe to run again: it installs only what is missing.
set -euo pipefail

packages=(
  g++ make cmake pkg-config
  libgtest-dev
  libadplug-dev libsdl2-dev libpulse-dev libsoxr-dev libsndfile1-dev
  # the formatting check of the sources
  clang-format
  # independent readers the tests use to check our files
  midicsv adplay sox
  # man shows the installed manual pages; groff checks them in a test
  man-db groff-base
  # decoders of the lossy formats that play -o writes: MP3 for sox, and Opus
  libsox-fmt-mp3 opus-tools
  # a real sound server for the live-play test, with its recorder
  pulseaudio pulseaudio-utils
)
if [ "${1:-}" = "--fuzz" ]; then
  packages+=(clang libclang-rt-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1; then
  sudo=(sudo)
else
  echo "setup: these packages are missing and neither root nor sudo is available: ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
