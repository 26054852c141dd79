#!/usr/bin/env bash
# The source tarball as a distribution would take it: made by the dist
# target from the files git tracks, it must hold exactly those, and build,
# pass its tests, install into a staging prefix, run from there and
# uninstall again, leaving the prefix empty, all outside the checkout.
#   tests/source_release.sh BUILD_DIR   (a build folder of this checkout)
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: tests/source_release.sh BUILD_DIR" >&2
  exit 2
fi
cd "$(dirname "$0")/.."
build=$(realpath "$1")
cmake --build "$build" --target dist >/dev/null
tarball=$(ls "$build"/falloff-*.tar.gz)
name=$(basename "$tarball" .tar.gz)
diff <(tar -tzf "$tarball" | grep -v '/$' | sed "s|^$name/||" | sort) <(git ls-files | sort)
echo "$(basename "$tarball"): the $(git ls-files | wc -l) tracked files, nothing else"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tar -xzf "$tarball" -C "$work"
cmake -S "$work/$name" -B "$work/build" >/dev/null
cmake --build "$work/build" -j2 >/dev/null
ctest --test-dir "$work/build" -j2 --no-tests=error --output-on-failure | grep "tests passed"
cmake --install "$work/build" --prefix "$work/stage" >/dev/null
want=$'P2\n3 3\n255\n 140 145 140\n 145 255 145\n 140 145 140'
test "$("$work/stage/bin/falloff" 3)" = "$want"
echo "installed: $(cd "$work/stage" && find . -type f | sort | tr '\n' ' ')"
cmake --build "$work/build" --target uninstall >/dev/null
left=$(find "$work/stage" -mindepth 1)
if [ -n "$left" ]; then
  echo "uninstall left: $left" >&2
  exit 1
fi
echo "uninstalled: the prefix is empty"
