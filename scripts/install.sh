#!/usr/bin/env bash
# Installs what building needs if it is missing, builds scorewright, play and tunec for use
# (optimised, stripped, without tests) and installs them under the prefix given (default
# /usr/local): the programs in bin/, their manual pages in share/man/, the example tunes and
# the notation's reference in share/doc/scorewright/examples/. Root or sudo only where this
# user cannot write (scripts/install.sh ~/.local needs neither). The list of what it put there
# stays in share/scorewright/, for scripts/uninstall.sh PREFIX; installing again updates it.
#
#   scripts/install.sh [prefix]
set -euo pipefail
prefix=$(realpath -ms "${1:-/usr/local}")
cd "$(dirname "$0")/.."
source scripts/install_support.sh
build=build-release
manifest=$(manifest_of "$prefix")

scripts/setup.sh build
echo "Building scorewright, play and tunec in $build..."
scripts/build_release.sh "$build"

# What the install will put there, from an install into a scratch folder.
stage=$(mktemp -d)
log=$(mktemp)
trap 'rm -rf "$stage" "$log"' EXIT
DESTDIR=$stage cmake --install "$build" --prefix "$prefix" --strip >/dev/null
mapfile -t files < <(cd "$stage" && find . ! -type d | sed 's|^\.||' | sort)
files+=("$manifest")

if can_write "${files[@]}"; then
  as_root=()
elif ! find_root; then
  hint="scripts/install.sh ~/.local"
  on_path "$HOME/.local/bin" || hint+=" (and put ~/.local/bin on your PATH)"
  echo "install: cannot write in $prefix, and neither root nor sudo is at hand;" \
    "to install for yourself alone: $hint" >&2
  exit 1
fi

# The folders the install makes, so that uninstalling takes them away again.
made=()
for file in "${files[@]}"; do
  dir=$(dirname "$file")
  while [ ! -e "$dir" ] && [[ " ${made[*]} " != *" $dir/ "* ]]; do
    made+=("$dir/")
    dir=$(dirname "$dir")
  done
done

earlier=()
if [ -f "$manifest" ]; then
  echo "Updating the earlier install in $prefix"
  mapfile -t earlier <"$manifest"
fi

# cmake --install writes its own list into the build folder; when sudo installs, that list
# belongs to root, so it goes at once, and our list is the one under the prefix.
rm -f "$build/install_manifest.txt"
if ! "${as_root[@]}" cmake --install "$build" --prefix "$prefix" --strip >"$log" 2>&1; then
  cat "$log" >&2
  echo "install: cmake --install into $prefix failed (its output is above)" >&2
  exit 1
fi
"${as_root[@]}" rm -f "$build/install_manifest.txt"
"${as_root[@]}" mkdir -p "$(dirname "$manifest")"
printf '%s\n' "${earlier[@]}" "${files[@]}" "${made[@]}" | grep -v '^$' | sort -u |
  "${as_root[@]}" tee "$manifest" >/dev/null

echo "Installed in $prefix: scorewright, play and tunec in bin/, their manual pages in" \
  "share/man/, the example tunes in share/doc/scorewright/examples/;" \
  "scripts/uninstall.sh $prefix removes them"

if ! on_path "$prefix/bin"; then
  if [ "$prefix" = "$HOME/.local" ]; then
    when="Debian's ~/.profile adds it at your next login, now that it exists; until then:"
  else
    when="add it, for example in ~/.profile:"
  fi
  echo "note: $prefix/bin is not on your PATH; $when export PATH=\"$prefix/bin:\$PATH\""
  exit 0
fi
# Debian's sox ships a play of its own, and an earlier install of ours may come first: one
# listed under its prefix, or one from before the lists, known by its --version.
ours() {
  grep -qxF "$1" "$(manifest_of "$(dirname "$(dirname "$1")")")" 2>/dev/null ||
    timeout 5 "$1" --version </dev/null 2>/dev/null | grep -qE '^play [0-9]+\.[0-9]+'
}
found=$(type -P play || true)
if [ "$found" != "$prefix/bin/play" ]; then
  other=$(dirname "$(dirname "${found:-/}")")
  if [ -n "$found" ] && ours "$found"; then
    echo "note: 'play' on your PATH is an earlier install of ours, $found, which comes" \
      "before $prefix/bin; scripts/uninstall.sh $other removes it"
  else
    echo "note: 'play' on your PATH is ${found:-nothing}, not $prefix/bin/play;" \
      "call ours as $prefix/bin/play or put $prefix/bin first in PATH"
  fi
fi
