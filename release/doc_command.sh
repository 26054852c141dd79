#!/usr/bin/env bash
# Prints the command that README.md, doc/recipes.md, RELEASING.md or HACKING.md marks with
# <!-- fresh-machine: NAME --> (or <!-- fresh-machine: NAME fails --> for one
# that must fail): the indented lines right below the marker, as the
# document prints them. With --list, the names of every marked command, in
# the order the documents give them, each followed by " fails" where marked so.
#   release/doc_command.sh NAME | --list
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: release/doc_command.sh NAME | --list" >&2
  exit 2
fi
cd "$(dirname "$0")/.."
documents=(README.md doc/recipes.md RELEASING.md HACKING.md)
if [ "$1" = --list ]; then
  sed -n 's/^<!-- fresh-machine: \([a-z0-9-]*\( fails\)\?\) -->$/\1/p' "${documents[@]}"
  exit 0
fi
awk -v name="$1" '
  $0 == "<!-- fresh-machine: " name " -->" || $0 == "<!-- fresh-machine: " name " fails -->" { on = 1; next }
  on && /^    / { sub(/^    /, ""); print; found = 1; next }
  on { exit }
  END { if (!found) exit 1 }' "${documents[@]}" || {
  echo "doc_command.sh: no document marks a command $1" >&2
  exit 1
}
