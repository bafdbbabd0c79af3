#!/usr/bin/env bash
# Installs what is missing, builds scorewright, play and tunec, and installs them with their
# manual pages under the prefix given (default /usr/local: bin/ and share/man/man1/), through
# sudo when the prefix is not writable.
#
#   scripts/install.sh [prefix]
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=${1:-/usr/local}
programs=(scorewright play tunec)

scripts/setup.sh
echo "Building ${programs[*]}..."
scripts/build_quietly.sh build "${programs[@]}"

install=(cmake --install build --prefix "$prefix")
if [ "$(id -u)" -eq 0 ] || { mkdir -p "$prefix" 2>/dev/null && [ -w "$prefix" ]; }; then
  "${install[@]}"
elif command -v sudo >/dev/null 2>&1; then
  sudo "${install[@]}"
else
  echo "install: $prefix is not writable and neither root nor sudo is available" >&2
  exit 1
fi

# Debian's sox ships a play of its own; say which one the shell finds.
found=$(type -P play || true)
if [ "$found" != "$prefix/bin/play" ]; then
  echo "note: 'play' on your PATH is ${found:-nothing}, not $prefix/bin/play;" \
    "call ours as $prefix/bin/play or put $prefix/bin first in PATH"
fi
