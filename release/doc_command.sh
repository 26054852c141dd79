#!/usr/bin/env bash
# Prints the command that README.md marks with <!-- fresh-machine: NAME -->:
# the indented lines right below the marker, as the README prints them.
#   tests/readme_command.sh NAME
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: tests/readme_command.sh NAME" >&2
  exit 2
fi
awk -v mark="<!-- fresh-machine: $1 -->" '
  $0 == mark { on = 1; next }
  on && /^    / { sub(/^    /, ""); print; found = 1; next }
  on { exit }
  END { if (!found) exit 1 }' "$(dirname "$0")/../README.md" || {
  echo "readme_command.sh: README.md marks no command $1" >&2
  exit 1
}
