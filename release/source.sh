#!/usr/bin/env bash
# The source tarball as a distribution takes it: made by the dist target from
# the files git tracks, it must hold exactly those, and build and pass its
# tests outside the checkout. Then the install and the uninstall, into a
# prefix that already holds share/man, share/doc and a bin/ file of another
# program: the install adds the tool, its manual page and its documents; the
# uninstall removes just those (saying so) and the folders the install made,
# and leaves the prefix as it found it.
#   release/source.sh BUILD_DIR   (a configured build folder of this checkout)
. "$(dirname "$0")/common.sh" "release/source.sh BUILD_DIR" 1 "$@"
[ $# = 1 ] || fail "name the build folder: release/source.sh BUILD_DIR"
repo=$PWD
build=$(realpath "$1")
cmake --build "$build" --target dist >/dev/null
tarball=$(ls "$build"/falloff-*.tar.gz)
name=$(basename "$tarball" .tar.gz)
diff <(tar -tzf "$tarball" | grep -v '/$' | sed "s|^$name/||" | sort) <(git ls-files | sort) ||
  fail "$(basename "$tarball") does not hold exactly the files git tracks"
echo "$(basename "$tarball"): the $(git ls-files | wc -l) tracked files, nothing else"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tar -xzf "$tarball" -C "$work"
cmake -S "$work/$name" -B "$work/build" >/dev/null
cmake --build "$work/build" -j2 >/dev/null
ctest --test-dir "$work/build" -j2 --no-tests=error --output-on-failure | grep "tests passed" ||
  fail "the tarball's tests failed"

prefix=$work/prefix
mkdir -p "$prefix/bin" "$prefix/share/man/man5" "$prefix/share/doc/other"
echo other >"$prefix/bin/other"
echo other >"$prefix/share/doc/other/README"
before=$(cd "$prefix" && find . | sort)
cmake --install "$work/build" --prefix "$prefix" >/dev/null
"$prefix/bin/falloff" 3 | cmp - "$repo/tests/falloff-3.pgm" || fail "the installed falloff 3: wrong image"
echo "installed: $(comm -13 <(echo "$before") <(cd "$prefix" && find . | sort) | tr '\n' ' ')"
cmake --build "$work/build" --target uninstall | sed -n 's/^-- //p'
after=$(cd "$prefix" && find . | sort)
[ "$before" = "$after" ] ||
  fail "uninstall did not leave the prefix as it was: $(diff <(echo "$before") <(echo "$after"))"
echo "uninstalled: the prefix holds what it held before the install, share/man and share/doc too"
