#!/usr/bin/env bash
# Builds the Debian package in BUILD_DIR and checks it as a distribution
# would: lintian clean at warning level (every pedantic tag shown), one
# version in the package, its changelog and the manual page; then installs
# it, runs the tool from PATH, finds the manual page with man, and removes it.
#   tests/package.sh BUILD_DIR
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: tests/package.sh BUILD_DIR" >&2
  exit 2
fi
cd "$(dirname "$0")/.."
build=$1
version=$(sed -n 's/^project(falloff VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/falloff_"$version"_*.deb)
dpkg-deb -I "$deb" | grep -E '^ (Package|Version|Section|Maintainer|Depends):'
dpkg-deb -c "$deb"
echo "lintian $(lintian --version | cut -d' ' -f2), pedantic:"
lintian --allow-root --fail-on error,warning --display-level '>=pedantic' -I -E --pedantic "$deb"
echo "lintian: no tags"

# One version everywhere.
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
test "$(dpkg-deb -f "$deb" Version)" = "$version"
zcat "$unpacked/usr/share/doc/falloff/changelog.gz" | head -1 | grep -qF "falloff ($version) "
zcat "$unpacked/usr/share/man/man1/falloff.1.gz" | head -1 | grep -qF "\"falloff $version\""
grep -qE "^## \\[$version\\] - " CHANGELOG.md
echo "version $version: project(), package, changelog.gz, manual page and CHANGELOG.md"

dpkg -i "$deb" >/dev/null
trap 'rm -rf "$unpacked"; dpkg -r falloff >/dev/null' EXIT
want=$'P2\n3 3\n255\n 140 145 140\n 145 255 145\n 140 145 140'
test "$(cd / && falloff 3)" = "$want"
test "$(man -w falloff)" = /usr/share/man/man1/falloff.1.gz
man falloff 2>/dev/null | grep -q 'falloff \[-weight f\] width \[height\]'
echo "package: installed, ran falloff 3 from PATH, found man falloff"
