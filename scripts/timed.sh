#!/usr/bin/env bash
# Runs a command, then prints one line with how long it took and how much CPU time it and the
# processes it waited for used, so that the cost of each step of a long run can be watched
# (the CPU time varies less than the wall time on a busy machine). Exits with the command's
# status; the line is printed whether it failed or not.
#
#   scripts/timed.sh LABEL command [arguments]
#   prints  "LABEL: 4m05s (CPU 7m40s)"
set -uo pipefail
label=$1
shift

microseconds() { echo "${EPOCHREALTIME//[!0-9]/}"; }

# The CPU time, in clock ticks, of this shell's children that have been waited for (the
# cutime and cstime fields of /proc/PID/stat, counted after the command name's parenthesis).
children_ticks() {
  local stat fields
  stat=$(</proc/$$/stat)
  read -r -a fields <<<"${stat##*) }"
  echo $((fields[13] + fields[14]))
}

minutes() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }

start=$(microseconds)
status=0
"$@" || status=$?
wall_s=$((($(microseconds) - start + 500000) / 1000000))
cpu_s=$((($(children_ticks) + $(getconf CLK_TCK) / 2) / $(getconf CLK_TCK)))
echo "$label: $(minutes "$wall_s") (CPU $(minutes "$cpu_s"))"
exit "$status"
