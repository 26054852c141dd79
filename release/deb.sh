#!/usr/bin/env bash
# The Debian package as Debian builds it, from debian/: dpkg-buildpackage
# -us -uc in a clone of this commit, with the one upstream tarball (the dist
# target's, which leaves debian/ out) beside it as the orig tarball, and
# nothing set in the environment; it must run the tests. Beside it reprotest
# builds the binary packages twice more under nocheck, the second with its
# variations (build path, time, umask, locale, time zone, environment, CPU
# count, kernel name): every .deb must be the same to the byte (reprotest
# shows diffoscope's account of a difference), and neither build may build
# or run a test. Then lintian finds no error or warning in the .changes
# (every tag shown, pedantic included); autopkgtest passes; the two
# packages, falloff and falloff-blur, hold what each should, install,
# run from PATH, man finds both pages, and they remove again. Needs the build dependencies (mk-build-deps),
# lintian, autopkgtest, reprotest, faketime, man-db and diffoscope.
#   release/deb.sh [WORK_DIR]   (default: build-deb)
# shellcheck source=release/common.sh
. "$(dirname "$0")/common.sh" "release/deb.sh [WORK_DIR]" 1 "$@"
repo=$PWD
work=$(realpath -m "${1:-build-deb}")
rm -rf "$work" && mkdir -p "$work"
tarball=$(dist_tarball "$work")

build() { # build FOLDER: the source and binary packages, the tests run
  local folder=$work/$1
  mkdir -p "$folder"
  git clone -q --no-local "$repo" "$folder/falloff"
  git -C "$folder/falloff" checkout -q "$(git rev-parse HEAD)"
  cp "$tarball" "$folder/falloff_$version.orig.tar.gz"
  (cd "$folder/falloff" && env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$HOME" \
    dpkg-buildpackage -us -uc >"$folder/build.log" 2>&1) ||
    { cat "$folder/build.log"; fail "dpkg-buildpackage failed in $folder (log: $folder/build.log)"; }
}
# reprotest's builds run beside the first one, in a clone of their own.
git clone -q --no-local "$repo" "$work/reprotest/falloff"
git -C "$work/reprotest/falloff" checkout -q "$(git rev-parse HEAD)"
env -i -C "$work/reprotest/falloff" PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$HOME" \
  reprotest --vary=-fileordering,-user_group,-domain_host --store-dir="$work/reprotest/store" \
  -c "DEB_BUILD_OPTIONS=nocheck DEB_BUILD_PROFILES=nocheck dpkg-buildpackage -us -uc -b >>$work/reprotest/builds.log 2>&1" \
  . '../*.deb' >"$work/reprotest/reprotest.log" 2>&1 &
reprotesting=$!
trap 'kill $reprotesting 2>/dev/null || true' EXIT
build first
grep -qE '^100% tests passed' "$work/first/build.log" ||
  fail "the first build did not run the tests in dh_auto_test"
echo "first build: dh_auto_test ran the suite ($(grep -E '^100% tests passed' "$work/first/build.log"))"
changes=$(echo "$work"/first/falloff_"$version"-*_*.changes)
# lintian reads the packages while autopkgtest installs and tests them.
lintian --allow-root --fail-on error,warning --display-level '>=pedantic' -I -E --pedantic \
  "$changes" >"$work/lintian.log" 2>&1 &
linting=$!
trap 'kill $reprotesting $linting 2>/dev/null || true' EXIT
deb=$(echo "$work"/first/falloff_"$version"-*_*.deb)
blur_deb=$(echo "$work"/first/falloff-blur_"$version"-*_*.deb)
dsc=$(echo "$work"/first/falloff_"$version"-*.dsc)
autopkgtest "$deb" "$blur_deb" "$dsc" -- null >"$work/autopkgtest.log" 2>&1 ||
  { cat "$work/autopkgtest.log"; fail "autopkgtest failed (log: $work/autopkgtest.log)"; }
summary=$(sed -n '/@@@@ summary/,$p' "$work/autopkgtest.log" | grep -E '^(end-to-end|command[0-9]+) ')
[ "$(grep -c ' PASS' <<<"$summary")" = 2 ] || { cat "$work/autopkgtest.log"; fail "autopkgtest: not both tests passed"; }
echo "$summary"
echo "lintian $(lintian --version | cut -d' ' -f2) on $(basename "$changes"), every tag shown:"
wait $linting || { cat "$work/lintian.log"; fail "lintian found errors or warnings"; }
cat "$work/lintian.log"
echo "lintian: no error, no warning"
wait $reprotesting ||
  { cat "$work/reprotest/reprotest.log"; fail "reprotest: the two builds differ, or one failed (log: $work/reprotest/)"; }
trap - EXIT
sed -n '/^No differences/,/^[^ 0-9a-f]/p' "$work/reprotest/reprotest.log" | grep -E '^[0-9a-f]{64} ' |
  sed 's/^/identical: /'
[ "$(grep -c 'dpkg-buildpackage: info: binary-only upload' "$work/reprotest/builds.log")" = 2 ] ||
  fail "reprotest did not make two builds"
! grep -qE 'falloff_test|tests passed' "$work/reprotest/builds.log" ||
  fail "nocheck built or ran the tests all the same"
echo "reprotest: two nocheck builds, the second varied, the same .debs; neither built a test"

holds() { # holds DEB FILE...: the package holds each of /usr/FILE
  local deb=$1 contents
  shift
  contents=$(dpkg-deb -c "$deb" | awk '{ print $6 }')
  for file in "$@"; do
    grep -qxF "./usr/$file" <<<"$contents" || fail "$(basename "$deb") lacks /usr/$file"
  done
  ! grep -E '/(LICENSE|CHANGELOG\.md)$' <<<"$contents" || fail "$(basename "$deb") holds upstream's LICENSE or CHANGELOG.md"
}
holds "$deb" bin/falloff share/man/man1/falloff.1.gz share/doc/falloff/copyright share/doc/falloff/changelog.gz \
  share/doc/falloff/changelog.Debian.gz share/doc/falloff/recipes.md.gz
holds "$blur_deb" bin/falloff-blur share/man/man1/falloff-blur.1.gz share/doc/falloff-blur/copyright
! dpkg-deb -c "$deb" | grep -q falloff-blur || fail "$(basename "$deb") holds falloff-blur"
depends=$(dpkg-deb -f "$deb" Depends)
! grep -qE 'python|vips|fftw' <<<"$depends" || fail "falloff depends on more than its C++ runtime: $depends"
grep -q libvips <<<"$(dpkg-deb -f "$blur_deb" Depends)" || fail "falloff-blur's Depends lack libvips (shlibs)"
[ "$(dpkg-deb -f "$blur_deb" Recommends)" = falloff ] || fail "falloff-blur does not recommend falloff"
echo "falloff holds the kernel tool alone (Depends: $depends); falloff-blur its command, Depends from shlibs, Recommends falloff"
description=$(dpkg-deb -f "$deb" Description)
grep -q SSE2 <<<"$description" || fail "the description does not say that i386 needs SSE2"
grep -q 'Portable GrayMap' <<<"$description" || fail "the description does not name the format"
revisions=$(sed -n 's/^falloff (\([^)]*\)).*/\1/p' debian/changelog)
! grep -vE -- '-0falloff[0-9]+$' <<<"$revisions" ||
  fail "debian/changelog: a revision not of the form 0falloffN (RELEASING.md)"
echo "the description names the format and says that i386 needs SSE2; every revision is 0falloffN"

dpkg -i "$deb" "$blur_deb" >/dev/null
trap 'dpkg -r falloff-blur falloff >/dev/null' EXIT
(cd / && falloff 3) | cmp - tests/falloff-3.pgm || fail "falloff 3 from PATH: wrong image"
(cd / && falloff -raw 9 | falloff-blur - "$repo/doc/pattern.png" "$work/blurred.png") || fail "falloff-blur from PATH failed"
test "$(man -w falloff falloff-blur | paste -sd' ')" = "/usr/share/man/man1/falloff.1.gz /usr/share/man/man1/falloff-blur.1.gz" ||
  fail "man -w falloff falloff-blur: $(man -w falloff falloff-blur)"
test "$(falloff --version)" = "falloff $version" || fail "falloff --version: $(falloff --version)"
test "$(falloff-blur --version)" = "falloff-blur $version" || fail "falloff-blur --version: $(falloff-blur --version)"
echo "installed $(basename "$deb") and $(basename "$blur_deb"): falloff 3 and falloff-blur from PATH, man falloff falloff-blur, both --version"
