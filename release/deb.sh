#!/usr/bin/env bash
# The Debian package as Debian builds it, from debian/: dpkg-buildpackage
# -us -uc twice, each in a clone of this commit in a folder of its own, with
# the one upstream tarball (the dist target's, which leaves debian/ out)
# beside it as the orig tarball, and nothing set in the environment. The
# second runs later, under another umask, with nocheck as option and profile. Checks:
# the first ran the tests and the second neither built nor ran them; every .deb is the same to
# the byte (diffoscope shows a difference); lintian finds no error or warning
# in the .changes (every tag shown, pedantic included); autopkgtest passes;
# the package installs, falloff runs from PATH, man finds its page, and it
# removes again. Needs the build dependencies (mk-build-deps), lintian,
# autopkgtest, man-db and diffoscope.
#   release/deb.sh [WORK_DIR]   (default: build-deb)
# shellcheck source=release/common.sh
. "$(dirname "$0")/common.sh" "release/deb.sh [WORK_DIR]" 1 "$@"
repo=$PWD
work=$(realpath -m "${1:-build-deb}")
rm -rf "$work" && mkdir -p "$work"
tarball=$(dist_tarball "$work")

build() { # build FOLDER UMASK [VARIABLE=VALUE...]
  local folder=$work/$1 mask=$2
  shift 2
  mkdir -p "$folder"
  git clone -q --no-local "$repo" "$folder/falloff"
  git -C "$folder/falloff" checkout -q "$(git rev-parse HEAD)"
  cp "$tarball" "$folder/falloff_$version.orig.tar.gz"
  (cd "$folder/falloff" && umask "$mask" &&
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$HOME" "$@" \
      dpkg-buildpackage -us -uc >"$folder/build.log" 2>&1) ||
    { cat "$folder/build.log"; fail "dpkg-buildpackage failed in $folder (log: $folder/build.log)"; }
}
build first 022
grep -qE '^100% tests passed' "$work/first/build.log" ||
  fail "the first build did not run the tests in dh_auto_test"
echo "first build: dh_auto_test ran the suite ($(grep -E '^100% tests passed' "$work/first/build.log"))"
sleep 2
build second-build 077 DEB_BUILD_OPTIONS=nocheck DEB_BUILD_PROFILES=nocheck
! grep -qE 'tests passed' "$work/second-build/build.log" ||
  fail "nocheck ran the tests all the same"
! grep -qE 'falloff_test' "$work/second-build/build.log" || fail "nocheck built the tests all the same"
echo "second build, later, umask 077, nocheck: the tests neither built nor run"

status=0
for a in "$work"/first/*.deb; do
  b=$work/second-build/$(basename "$a")
  [ -f "$b" ] || fail "the second build made no $(basename "$a")"
  if cmp -s "$a" "$b"; then
    echo "identical: $(basename "$a")  sha256 $(sha256sum <"$a" | cut -c1-64)"
  else
    echo "DIFFERENT: $(basename "$a")"
    diffoscope --text - "$a" "$b" || true
    status=1
  fi
done
[ $status = 0 ] || fail "the two builds differ"

changes=$(echo "$work"/first/falloff_"$version"-*_*.changes)
echo "lintian $(lintian --version | cut -d' ' -f2) on $(basename "$changes"), every tag shown:"
lintian --allow-root --fail-on error,warning --display-level '>=pedantic' -I -E --pedantic \
  "$changes" || fail "lintian found errors or warnings"
echo "lintian: no error, no warning"

deb=$(echo "$work"/first/falloff_"$version"-*_*.deb)
dsc=$(echo "$work"/first/falloff_"$version"-*.dsc)
autopkgtest "$deb" "$dsc" -- null >"$work/autopkgtest.log" 2>&1 ||
  { cat "$work/autopkgtest.log"; fail "autopkgtest failed (log: $work/autopkgtest.log)"; }
summary=$(sed -n '/@@@@ summary/,$p' "$work/autopkgtest.log" | grep -E '^(end-to-end|command[0-9]+) ')
[ "$(grep -c ' PASS' <<<"$summary")" = 3 ] || { cat "$work/autopkgtest.log"; fail "autopkgtest: not all 3 tests passed"; }
echo "$summary"
contents=$(dpkg-deb -c "$deb" | awk '{ print $6 }')
for file in share/doc/falloff/copyright share/doc/falloff/changelog.gz share/doc/falloff/changelog.Debian.gz \
  share/doc/falloff/recipes.md bin/falloff-blur share/man/man1/falloff-blur.1.gz; do
  grep -qxF "./usr/$file" <<<"$contents" || fail "$(basename "$deb") lacks /usr/$file"
done
! grep -E '/(LICENSE|CHANGELOG\.md)$' <<<"$contents" || fail "$(basename "$deb") holds upstream's LICENSE or CHANGELOG.md"
description=$(dpkg-deb -f "$deb" Description)
grep -q SSE2 <<<"$description" || fail "the description does not say that i386 needs SSE2"
grep -q 'Portable GrayMap' <<<"$description" || fail "the description does not name the format"
revisions=$(sed -n 's/^falloff (\([^)]*\)).*/\1/p' debian/changelog)
! grep -vE -- '-0falloff[0-9]+$' <<<"$revisions" ||
  fail "debian/changelog: a revision not of the form 0falloffN (RELEASING.md)"
echo "the description names the format and says that i386 needs SSE2; every revision is 0falloffN"

dpkg -i "$deb" >/dev/null
trap 'dpkg -r falloff >/dev/null' EXIT
(cd / && falloff 3) | cmp - tests/falloff-3.pgm || fail "falloff 3 from PATH: wrong image"
test "$(man -w falloff)" = /usr/share/man/man1/falloff.1.gz || fail "man -w falloff: $(man -w falloff)"
test "$(falloff --version)" = "falloff $version" || fail "falloff --version: $(falloff --version)"
echo "installed $(basename "$deb"): falloff 3 from PATH, man falloff, falloff --version"
