#!/usr/bin/env bash
# Checks the direction of the includes against the layout table in README.md (top to bottom;
# a module uses only those below it):
#   - no file includes a header of a folder that sits in a row above its own;
#   - only entry files and their tests (in the entries' folders), host/ itself and the
#     benches include host/ headers.
# Prints each offending include and exits 1 if there is any.
#
#   scripts/check_layers.sh
set -euo pipefail
cd "$(dirname "$0")/.."

# The table's rows, top first: the row number, then the folders and files of its first cell.
layers=$(awk '
  /^- Layout, top to bottom/ { in_list = 1; next }
  in_list && /^ *\| *`/ {
    row++
    split($0, cells, "|")
    rest = cells[2]
    while (match(rest, /`[^`]+`/)) {
      print row, substr(rest, RSTART + 1, RLENGTH - 2)
      rest = substr(rest, RSTART + RLENGTH)
    }
    next
  }
  in_list && row && !/^ *\|/ { exit }
' README.md)
if [ -z "$layers" ]; then
  echo "check_layers: no layout table found in README.md" >&2
  exit 1
fi

# The row of a path: that of the longest folder or file in the table it lies in, or none.
row_of() {
  local path=$1 best_row="" best_len=0 row place
  while read -r row place; do
    if [[ $path == "$place" || ($place == */ && $path == "$place"*) ]] && ((${#place} > best_len)); then
      best_row=$row
      best_len=${#place}
    fi
  done <<<"$layers"
  echo "$best_row"
}

# The entries' row, the top one.
entry_row=1

failures=0
while IFS=: read -r file line text; do
  header=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/' <<<"$text")
  from=$(row_of "$file")
  to=$(row_of "$header")
  if [[ -n $from && -n $to ]] && ((to < from)); then
    echo "$file:$line: includes $header, from a row above its own in README.md's layout"
    failures=$((failures + 1))
  fi
  if [[ $header == host/* && $file != host/* && $file != bench/* && $from != "$entry_row" ]]; then
    echo "$file:$line: includes $header, but only entry files, their tests, host/ and the benches may"
    failures=$((failures + 1))
  fi
done < <(git ls-files '*.cpp' '*.h' | xargs grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]+/[^"]+"' /dev/null)

if ((failures > 0)); then
  echo "check_layers: $failures include(s) against the layout" >&2
  exit 1
fi
echo "check_layers: every include follows the layout"
