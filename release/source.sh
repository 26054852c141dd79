#!/usr/bin/env bash
# The one upstream tarball as a distribution takes it: made by the dist
# target, it must hold exactly the files git tracks less those .gitattributes
# marks export-ignore (debian/), build and pass its tests outside the
# checkout, pass them again under a clock 400 days on (faketime, as
# reproducible-build checks run a package's tests), and pass the version
# check there (which skips what it lacks).
# Then the install, as a user or packager runs it: twice into the same
# prefix, which already holds another program's files (they stay), and once
# into another; each holds the tool, falloff-blur (which runs) and their
# manual pages, and no licence or changelog, which are the packages' to place.
#   release/source.sh BUILD_DIR [CXXFLAGS]
# BUILD_DIR is a configured build folder of this checkout; CXXFLAGS, where
# given, are the tarball build's CMAKE_CXX_FLAGS (CI builds it -O3
# -march=native, so that one build checks both).
# shellcheck source=release/common.sh
. "$(dirname "$0")/common.sh" "release/source.sh BUILD_DIR [CXXFLAGS]" 2 "$@"
[ $# = 1 ] || [ $# = 2 ] || fail "name the build folder: release/source.sh BUILD_DIR [CXXFLAGS]"
repo=$PWD
flags=${2:-}
tarball=$(dist_in "$(realpath "$1")")
name=falloff-$version
ignored=$(git ls-files | git check-attr --stdin export-ignore | sed -n 's/: export-ignore: set$//p')
[ -n "$ignored" ] || fail ".gitattributes marks nothing export-ignore (debian/ should be)"
diff <(tar -tzf "$tarball" | grep -v '/$' | sed "s|^$name/||" | sort) \
  <(git ls-files | grep -vxF "$ignored" | sort) ||
  fail "$(basename "$tarball") does not hold exactly the tracked files less the export-ignored"
echo "$(basename "$tarball"): the $(tar -tzf "$tarball" | grep -vc '/$') tracked files less" \
  "$(wc -l <<<"$ignored") export-ignored ($(cut -d/ -f1 <<<"$ignored" | sort -u | paste -sd' '))"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tar -xzf "$tarball" -C "$work"
[ ! -e "$work/$name/debian" ] || fail "the tarball holds debian/"
cmake -S "$work/$name" -B "$work/build" ${flags:+-DCMAKE_CXX_FLAGS="$flags"} >/dev/null
cmake --build "$work/build" -j"$(nproc)" >/dev/null
"$work/$name/tests/ctest_in.sh" "$work/build" || fail "the tarball's tests failed"
echo "the tarball built${flags:+ with $flags} and passed its tests outside the checkout"
command -v faketime >/dev/null || fail "faketime is not installed (Debian package faketime)"
# The wrapper names its clock state in /dev/shm after its process ID, and
# does not start where a killed process of that ID left it ("faketime:
# sem_open: File exists"): another try has another ID.
for try in 1 2 3; do
  status=0
  faketime -f +400d "$work/$name/tests/ctest_in.sh" "$work/build" 2>"$work/faketime.err" || status=$?
  grep -q '^faketime: sem_open: File exists' "$work/faketime.err" || break
done
cat "$work/faketime.err" >&2
[ "$status" = 0 ] || fail "the tarball's tests failed under faketime -f +400d (try $try)"
echo "and passed them again under faketime -f +400d"
"$work/$name/release/versions.sh" "$work/build" | sed 's/^/  /'

prefix=$work/prefix
mkdir -p "$prefix/bin" "$prefix/share/doc/other"
echo other >"$prefix/bin/other"
echo other >"$prefix/share/doc/other/README"
installed() { # installed PREFIX: the tool runs, and CMake's list names what is there
  "$1/bin/falloff" 3 | cmp - "$repo/tests/falloff-3.pgm" || fail "the installed falloff 3 in $1: wrong image"
  "$1/bin/falloff" -raw -maxval 65535 -weight 0.3 9 >"$work/kernel.pgm" || fail "the installed falloff in $1 failed"
  "$1/bin/falloff-blur" "$work/kernel.pgm" "$repo/doc/pattern.png" "$work/blurred.png" ||
    fail "the installed falloff-blur in $1 failed"
  for file in bin/falloff bin/falloff-blur share/man/man1/falloff.1 share/man/man1/falloff-blur.1; do
    grep -qxF "$1/$file" "$work/build/install_manifest.txt" || fail "install_manifest.txt lacks $1/$file"
  done
  ! grep -E '/(LICENSE|CHANGELOG\.md)$' "$work/build/install_manifest.txt" ||
    fail "the install holds the licence or the changelog, which are the packages' to place"
}
for round in first second; do
  cmake --install "$work/build" --prefix "$prefix" >/dev/null || fail "the $round install into $prefix failed"
  installed "$prefix"
done
[ "$(cat "$prefix/bin/other" "$prefix/share/doc/other/README")" = $'other\nother' ] ||
  fail "the install changed another program's files"
cmake --install "$work/build" --prefix "$work/other-prefix" >/dev/null || fail "the install into another prefix failed"
installed "$work/other-prefix"
echo "installed twice into one prefix (another program's files untouched), and into another:" \
  "$(sed "s|^$work/other-prefix/||" "$work/build/install_manifest.txt" | tr '\n' ' ')"
