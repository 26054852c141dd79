#!/usr/bin/env bash
# One version everywhere: project(VERSION) in CMakeLists.txt, the top
# section of CHANGELOG.md, debian/changelog, falloff.spec, the manual page
# and what the built tool says to --version. Names each one that differs.
#   release/versions.sh MANUAL_PAGE [EMULATOR] FALLOFF
set -euo pipefail
if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "usage: release/versions.sh MANUAL_PAGE [EMULATOR] FALLOFF" >&2
  exit 2
fi
manual=$1
shift
cd "$(dirname "$0")/.."
version=$(sed -n 's/^project(falloff VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "versions.sh: CMakeLists.txt has no project(falloff VERSION ...)" >&2; exit 1; }
status=0
check() { # check WHERE FOUND
  if [ "$2" = "$version" ]; then
    echo "ok   $1: $2"
  else
    echo "FAIL $1 says ${2:-nothing}, project() says $version"
    status=1
  fi
}
check "CHANGELOG.md (first release section)" \
  "$(sed -n 's/^## \[\([0-9][0-9.]*\)\] - .*/\1/p' CHANGELOG.md | head -1)"
check "debian/changelog (upstream part)" "$(sed -n '1s/^falloff (\([^-)]*\)-[^)]*).*/\1/p' debian/changelog)"
check "falloff.spec (Version:)" "$(sed -n 's/^Version: *//p' falloff.spec)"
check "the manual page (footer)" "$(sed -n 's/^\.TH .*"falloff \([^"]*\)".*/\1/p' "$manual")"
check "falloff --version" "$("$@" --version | sed -n 's/^falloff //p')"
exit $status
