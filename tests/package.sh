#!/usr/bin/env bash
# Builds the Debian package in BUILD_DIR, installs it, runs the tool from PATH,
# finds the gzipped manual page with man, and removes the package again.
#   tests/package.sh BUILD_DIR
set -euo pipefail
build=$1
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/falloff_*_*.deb)
dpkg-deb -I "$deb" | grep -E '^ (Package|Version|Section|Maintainer|Depends):'
dpkg-deb -c "$deb"
dpkg -i "$deb" >/dev/null
trap 'dpkg -r falloff >/dev/null' EXIT
want=$'P2\n3 3\n255\n 140 145 140\n 145 255 145\n 140 145 140'
test "$(cd / && falloff 3)" = "$want"
test "$(man -w falloff)" = /usr/share/man/man1/falloff.1.gz
man falloff 2>/dev/null | grep -q 'falloff \[-weight f\] width \[height\]'
echo "package: installed, ran falloff 3 from PATH, found man falloff"
