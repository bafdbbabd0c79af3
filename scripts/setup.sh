#!/usr/bin/env bash
# Installs the Debian packages that are missing for what is asked, and never removes one.
#
#   scripts/setup.sh [build] [package] [test] [fuzz]
#
# build (the default): compile the three programs and run them; package: also make the .deb;
# test: also run every test; fuzz: also build the fuzz targets. With every package present it
# needs no root; otherwise it installs through apt-get as root, or with sudo where sudo needs
# no password or can ask for one on a terminal.
set -euo pipefail
source "$(dirname "$0")/install_support.sh"

# Compiler, CMake and the libraries' -dev packages (which bring the shared libraries the
# programs run with).
build_packages=(g++ make cmake pkg-config
  libadplug-dev libsdl2-dev libsoxr-dev libsndfile1-dev libpulse-dev)
# What the installed programs need beyond their libraries: man, for their manual pages.
run_packages=(man-db)
# CPack's Debian generator: dpkg-shlibdeps computes the dependencies, file finds the programs.
package_packages=(dpkg-dev file)
test_packages=(libgtest-dev
  # the formatting check of the sources
  clang-format
  # independent readers the tests use to check our files
  midicsv adplay sox
  # groff checks the manual pages
  groff-base
  # decoders of the lossy formats that play -o writes: MP3 for sox, and Opus
  libsox-fmt-mp3 opus-tools
  # the live-play test's recorder and controls; the private session bus its PipeWire runs on
  # (dbus-run-session); setpriv, which runs the player as nobody when the tests run as root
  pulseaudio-utils dbus dbus-daemon util-linux)
# A sound server for the live-play test: where PulseAudio is installed the test uses it;
# elsewhere it runs PipeWire with pipewire-pulse and wireplumber, which this installs (the
# whole of it where there is no server, the missing part where a desktop has PipeWire). A
# desktop's own server is used as it is, never replaced.
sound_server_packages=(pipewire pipewire-pulse wireplumber)
fuzz_packages=(clang libclang-rt-dev)

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

wanted=("${build_packages[@]}" "${run_packages[@]}")
for purpose in "$@"; do
  case $purpose in
    build) ;;
    package) wanted+=("${package_packages[@]}") ;;
    test)
      wanted+=("${package_packages[@]}" "${test_packages[@]}")
      if ! installed pulseaudio; then
        wanted+=("${sound_server_packages[@]}")
      fi
      ;;
    fuzz) wanted+=("${fuzz_packages[@]}") ;;
    *)
      echo "usage: scripts/setup.sh [build] [package] [test] [fuzz]" >&2
      exit 2
      ;;
  esac
done

missing=()
for p in "${wanted[@]}"; do
  if ! installed "$p" && [[ " ${missing[*]} " != *" $p "* ]]; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

install_command="apt-get install --no-install-recommends ${missing[*]}"
if ! find_root; then
  echo "setup: missing packages: ${missing[*]}; as root, run: $install_command" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q >/dev/null
# apt would make room for a package by removing those it conflicts with (a sound server, for
# one): simulate first, and go ahead only if nothing is to be removed.
plan=$(LC_ALL=C apt-get -s install --no-install-recommends "${missing[@]}")
removals=$(grep '^Remv ' <<<"$plan" | awk '{print $2}' | tr '\n' ' ' || true)
if [ -n "$removals" ]; then
  echo "setup: apt would remove ${removals% } to install ${missing[*]};" \
    "nothing was changed, as this set-up never removes a package" >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
"${as_root[@]}" apt-get install -y -q --no-install-recommends --no-remove "${missing[@]}"
