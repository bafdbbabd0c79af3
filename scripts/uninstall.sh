#!/usr/bin/env bash
# Removes what scripts/install.sh put under the prefix given (default /usr/local), by the list
# it keeps there: its files, and the folders it made once they are empty. Nothing else. Root
# or sudo only where this user cannot write.
#
#   scripts/uninstall.sh [prefix]
set -euo pipefail
prefix=$(realpath -ms "${1:-/usr/local}")
cd "$(dirname "$0")/.."
source scripts/install_support.sh
manifest=$(manifest_of "$prefix")

if [ ! -f "$manifest" ]; then
  echo "uninstall: no install of ours in $prefix ($manifest is missing)" >&2
  exit 1
fi
files=()
folders=()
# Files lie under the prefix; the folders made may also be the prefix and those above it.
while IFS= read -r entry; do
  case $entry in
    "$prefix"/*/ | "$prefix"/ ) folders+=("${entry%/}") ;;
    */) [[ "$prefix/" == "$entry"* ]] && folders+=("${entry%/}") || entry= ;;
    "$prefix"/*) files+=("$entry") ;;
    *) entry= ;;
  esac
  if [ -z "$entry" ]; then
    echo "uninstall: $manifest lists a path outside $prefix; nothing was removed" >&2
    exit 1
  fi
done <"$manifest"

if can_write "${files[@]}" "${folders[@]}"; then
  as_root=()
elif ! find_root; then
  echo "uninstall: cannot write in $prefix, and neither root nor sudo is at hand" >&2
  exit 1
fi

present=()
for file in "${files[@]}"; do
  if [ -f "$file" ] || [ -L "$file" ]; then
    present+=("$file")
  fi
done
[ ${#present[@]} -eq 0 ] || "${as_root[@]}" rm -f -- "${present[@]}"
# The deepest first, and each only if nothing else has come into it.
kept=()
while IFS= read -r folder; do
  [ -d "$folder" ] || continue
  "${as_root[@]}" rmdir "$folder" 2>/dev/null || kept+=("$folder")
done < <(printf '%s\n' "${folders[@]}" | awk '{print length, $0}' | sort -rn | cut -d' ' -f2-)

echo "Removed ${#present[@]} files of ours from $prefix"
if [ ${#kept[@]} -ne 0 ]; then
  echo "Kept, as they hold files that are not ours: ${kept[*]}"
fi
