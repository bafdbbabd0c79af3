# Sourced by setup.sh, install.sh and uninstall.sh: whether writing somewhere needs root and
# how to get it, and where an install of ours keeps the list of what it put under its prefix.

# The list: one path a line, folders that the install made ending in '/'.
manifest_of() {
  echo "$1/share/scorewright/install_manifest.txt"
}

# True when this user can make or replace every path given: each that exists is writable,
# and so is the nearest folder above each that exists.
can_write() {
  local path dir
  for path in "$@"; do
    if [ -e "$path" ] || [ -L "$path" ]; then
      [ -w "$path" ] || return 1
    fi
    dir=$(dirname "$path")
    while [ ! -e "$dir" ]; do dir=$(dirname "$dir"); done
    [ -d "$dir" ] && [ -w "$dir" ] || return 1
  done
}

# Sets as_root to the command prefix that writes where this user cannot: nothing for root,
# sudo where it needs no password or can ask for one on a terminal. Fails without either.
find_root() {
  if [ "$(id -u)" -eq 0 ]; then
    as_root=()
  elif command -v sudo >/dev/null 2>&1 && { sudo -n true 2>/dev/null || [ -t 0 ]; }; then
    as_root=(sudo)
  else
    return 1
  fi
}

# True when the folder given is one of PATH's.
on_path() {
  [[ ":$PATH:" == *":$1:"* ]]
}
