#!/usr/bin/env bash
# One version everywhere: project(VERSION) in CMakeLists.txt, the top
# release section of CHANGELOG.md, debian/changelog, rpm/falloff.spec, the
# built manual pages and what the built commands say to --version. Names each one
# that differs. A Debian version may carry an epoch ("1:"), a repack suffix
# ("+ds") and a revision ("-0falloff1"); only its upstream part must agree.
# A file that is not in the tree (debian/ is not in the source tarball) is
# skipped, saying so.
#   release/versions.sh [BUILD_DIR]   (default: build; its manual pages and commands)
# shellcheck source=release/common.sh
. "$(dirname "$0")/common.sh" "release/versions.sh [BUILD_DIR]" 1 "$@"
build=$(realpath -m "${1:-build}")
status=0
check() { # check WHERE FILE FOUND
  if [ ! -e "$2" ]; then
    echo "skip $1: no $2 here"
  elif [ "$3" = "$version" ]; then
    echo "ok   $1: $3"
  else
    echo "FAIL $1 says ${3:-nothing}, project() says $version"
    status=1
  fi
}
debian=$(sed -n '1s/^falloff (\([^)]*\)).*/\1/p' debian/changelog 2>/dev/null || true)
debian=${debian#*:}     # epoch
debian=${debian%-*}     # Debian revision
debian=${debian%%[+~]*} # repack suffix
emulator=$(sed -n 's/^falloff_emulator:FILEPATH=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
check "CHANGELOG.md (first release section)" CHANGELOG.md \
  "$(sed -n 's/^## \[\([0-9][0-9.]*\)\] - .*/\1/p' CHANGELOG.md | head -1)"
check "debian/changelog (upstream part)" debian/changelog "$debian"
check "rpm/falloff.spec (Version:)" rpm/falloff.spec "$(sed -n 's/^Version: *//p' rpm/falloff.spec)"
check "the manual page (footer)" "$build/doc/falloff.1" \
  "$(sed -n 's/^\.TH .*"falloff \([^"]*\)".*/\1/p' "$build/doc/falloff.1" 2>/dev/null)"
check "falloff --version" "$build/src/falloff" \
  "$(${emulator:+"$emulator"} "$build/src/falloff" --version 2>/dev/null | sed -n 's/^falloff //p')"
check "falloff-blur's manual page (footer)" "$build/falloff-blur/falloff-blur.1" \
  "$(sed -n 's/^\.TH .*"falloff \([^"]*\)".*/\1/p' "$build/falloff-blur/falloff-blur.1" 2>/dev/null)"
check "falloff-blur --version" "$build/falloff-blur/falloff-blur" \
  "$("$build/falloff-blur/falloff-blur" --version 2>/dev/null | sed -n 's/^falloff-blur //p')"
exit $status
