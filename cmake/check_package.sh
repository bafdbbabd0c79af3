#!/usr/bin/env bash
# Builds the Debian package as scripts/package.sh does, in the folder given, and checks it:
# its control fields, that it holds the programs, every manual page that the build installs and
# the example tunes with the notation's reference, that no file of it belongs to an installed
# package (sox's play) or lies where sox puts its play, that its dependencies name the package
# of every shared library the programs load, and that the programs extracted from it run.
#
#   cmake/check_package.sh <work folder> <version>
# Exit status 77 (skipped) where the packaging tools are missing, except under CI.
set -euo pipefail
source=$(realpath "$(dirname "$0")/..")
work=$1
version=$2

for tool in dpkg-deb dpkg-shlibdeps file objdump; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is missing (scripts/setup.sh package installs it)"
    [ -n "${CI:-}" ] && exit 1
    exit 77
  fi
done

failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

deb=$("$source/scripts/package.sh" "$work")
[ -f "$deb" ] || { echo "scripts/package.sh made no package: $deb"; exit 1; }
echo "package: $deb"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = scorewright ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@]+@[^@]+\>$ ]] || fail "Maintainer is '$(field Maintainer)'"
[ "$(field Description | wc -l)" -ge 2 ] || fail "no long description: '$(field Description)'"
dpkg-deb -I "$deb" >/dev/null || fail "dpkg-deb -I cannot read it"

# The contents, as paths under /.
mapfile -t contents < <(dpkg-deb -c "$deb" | awk '{print substr($6, 2)}' | sed 's|/$||')
# grep reads its whole input (no -q): under pipefail an early exit would make printf fail on
# SIGPIPE and a present file look missing.
holds() { printf '%s\n' "${contents[@]}" | grep -xF "$1" >/dev/null; }

expected=(/usr/bin/scorewright /usr/bin/tunec /usr/bin/scorewright-play
  /usr/lib/scorewright/bin/play)
for page in "$source"/man/*.[1-9]; do
  name=$(basename "$page")
  name=${name/#play./scorewright-play.}
  expected+=("/usr/share/man/man${name##*.}/$name.gz")
done
for doc in "$source"/examples/README.md "$source"/examples/*.tune "$source"/examples/*.snd; do
  expected+=("/usr/share/doc/scorewright/examples/$(basename "$doc")")
done
for path in "${expected[@]}"; do
  holds "$path" || fail "the package has no $path"
done
for path in /usr/bin/play /usr/share/man/man1/play.1 /usr/share/man/man1/play.1.gz; do
  holds "$path" && fail "the package has $path, where sox has its play"
done
for path in "${contents[@]}"; do
  [[ "$path" == /usr || "$path" == /usr/* ]] || fail "$path lies outside /usr"
done
# No file of ours that another installed package (sox's play, for one) already has.
for path in "${contents[@]}"; do
  [ -d "$path" ] && continue
  owners=$(dpkg-query -S "$path" 2>/dev/null | sed 's/: .*//; s/\bscorewright\b//; s/[ ,]//g' || true)
  [ -z "$owners" ] || fail "$path belongs to an installed package: $(dpkg-query -S "$path")"
done

rm -rf "$work/unpacked"
dpkg-deb -x "$deb" "$work/unpacked"
root=$work/unpacked
[ "$(readlink "$root/usr/bin/scorewright-play")" = ../lib/scorewright/bin/play ] ||
  fail "/usr/bin/scorewright-play points to '$(readlink "$root/usr/bin/scorewright-play")'"

# Every shared library a program loads comes from a package that Depends names.
depends=$(field Depends)
for program in "$root"/usr/bin/scorewright "$root"/usr/bin/tunec "$root"/usr/lib/scorewright/bin/play; do
  [ -f "$program" ] || continue  # missing from the contents: said above
  file -b "$program" | grep ', stripped' >/dev/null || fail "$program is not stripped"
  loaded=$(ldd "$program")
  while read -r library; do
    path=$(awk -v lib="$library" '$1 == lib && $2 == "=>" {print $3; exit}' <<<"$loaded")
    [ -n "$path" ] || { fail "$program needs $library, which is not installed"; continue; }
    owner=$(dpkg-query -S "$path" 2>/dev/null || dpkg-query -S "/usr$path" 2>/dev/null ||
      dpkg-query -S "${path#/usr}" 2>/dev/null || true)
    owner=${owner%%:*}
    [ -n "$owner" ] || { fail "no package owns $path ($library)"; continue; }
    [[ ", $depends," == *", $owner "* || ", $depends," == *", $owner,"* ]] ||
      fail "$program needs $library from $owner, which Depends ($depends) does not name"
  done < <(objdump -p "$program" | awk '$1 == "NEEDED" {print $2}')
done

# play loads SDL2 when it plays through it, not at its start, so no NEEDED entry names it.
[[ ", $depends," == *", libsdl2-2.0-0 "* || ", $depends," == *", libsdl2-2.0-0,"* ]] ||
  fail "play loads SDL2 when it plays through it, but Depends ($depends) does not name libsdl2-2.0-0"

# The programs from the package, on the example tunes from the package.
examples=$root/usr/share/doc/scorewright/examples
out=$work/out
rm -rf "$out" && mkdir -p "$out"
check_version() {
  local command=$1 name=$2 got
  got=$("$root$command" --version 2>&1) || fail "$command --version failed: $got"
  [ "$got" = "$name $version" ] || fail "$command --version says '$got'"
}
check_version /usr/bin/scorewright scorewright
check_version /usr/bin/tunec tunec
check_version /usr/bin/scorewright-play play
"$root/usr/bin/tunec" --equal-parts "$examples/greensleeves.tune" "$out/greensleeves.snd" >/dev/null ||
  fail "tunec failed on the packaged greensleeves.tune"
cmp -s "$out/greensleeves.snd" "$examples/greensleeves.snd" ||
  fail "tunec's greensleeves.snd is not the packaged one"
said=$("$root/usr/bin/scorewright" "$examples/greensleeves.snd" "$out/greensleeves.mid" 2>&1) ||
  fail "scorewright failed: $said"
[ "$said" = "ok !" ] || fail "scorewright said '$said'"
[ "$(head -c 4 "$out/greensleeves.mid")" = MThd ] || fail "scorewright wrote no MIDI file"
said=$("$root/usr/bin/scorewright-play" -a -s -o "$out/greensleeves.wav" \
  "$examples/greensleeves.snd" 2>&1 </dev/null) || fail "scorewright-play -o failed: $said"
file -b "$out/greensleeves.wav" | grep 'WAVE audio' >/dev/null ||
  fail "scorewright-play wrote no WAV file: $(file -b "$out/greensleeves.wav")"
for page in "$root"/usr/share/man/man*/*; do
  gzip -t "$page" || fail "$page is not a whole gzip file"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures checks of $deb failed; its contents:"
  dpkg-deb -c "$deb"
  exit 1
fi
echo "the package holds ${#contents[@]} entries; all checks passed"
