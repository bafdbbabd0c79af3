#!/usr/bin/env bash
# Makes the Debian package with CPack: a release build of the three programs, stripped, laid
# out for /usr beside sox (see cmake/packaging.cmake), in the folder given (default
# build-package), and prints the .deb's path. Install it with `sudo apt install ./FILE.deb`.
#
#   scripts/package.sh [build folder]
set -euo pipefail
dir=$(realpath -m "${1:-$(dirname "$0")/../build-package}")
cd "$(dirname "$0")/.."

scripts/setup.sh package
scripts/build_release.sh "$dir" -DPACKAGE_LAYOUT=ON -DCMAKE_INSTALL_PREFIX=/usr
rm -f "$dir"/*.deb
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! (cd "$dir" && cpack -G DEB) >"$log" 2>&1; then
  cat "$log" >&2
  echo "package: CPack failed in $dir (its output is above)" >&2
  exit 1
fi
ls "$dir"/*.deb
