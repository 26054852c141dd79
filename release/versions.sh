#!/usr/bin/env bash
# One version everywhere: project(VERSION) in CMakeLists.txt, the top
# section of CHANGELOG.md, debian/changelog, rpm/falloff.rpmbuild, the manual page
# and what the built tool says to --version. Names each one that differs.
#   release/versions.sh MANUAL_PAGE [EMULATOR] FALLOFF
[ $# -ge 2 ] || { echo "usage: release/versions.sh MANUAL_PAGE [EMULATOR] FALLOFF" >&2; exit 2; }
manual=$(realpath "$1")
shift
. "$(dirname "$0")/common.sh" "release/versions.sh MANUAL_PAGE [EMULATOR] FALLOFF" 2 "$@"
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
check "rpm/falloff.rpmbuild (Version:)" "$(sed -n 's/^Version: *//p' rpm/falloff.rpmbuild)"
check "the manual page (footer)" "$(sed -n 's/^\.TH .*"falloff \([^"]*\)".*/\1/p' "$manual")"
check "falloff --version" "$("$@" --version | sed -n 's/^falloff //p')"
exit $status
