#!/usr/bin/env bash
# Builds the commit twice, from sources unpacked in two different folders,
# at different times and under different umasks, and checks that the
# falloff binary and the Debian package are byte-identical. On a
# difference, shows what differs (with diffoscope where it is installed).
#   tests/reproducible.sh [WORK_DIR]   (default: build-repro)
set -euo pipefail
if [ $# -gt 1 ]; then
  echo "usage: tests/reproducible.sh [WORK_DIR]" >&2
  exit 2
fi
cd "$(dirname "$0")/.."
work=$(realpath -m "${1:-build-repro}")
rm -rf "$work" && mkdir -p "$work"
export SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
build() { # build NAME UMASK
  (
    umask "$2"
    mkdir -p "$work/$1/src"
    git archive HEAD | tar -x -C "$work/$1/src"
    cmake -S "$work/$1/src" -B "$work/$1/build" -DBUILD_TESTING=OFF >/dev/null
    cmake --build "$work/$1/build" -j2 >/dev/null
    cd "$work/$1/build" && cpack -G DEB >/dev/null
  )
}
build first 022
sleep 2
build second-build 077
status=0
for file in src/falloff "falloff_*.deb"; do
  a=$(ls "$work"/first/build/$file) b=$(ls "$work"/second-build/build/$file)
  if cmp -s "$a" "$b"; then
    echo "identical: $(basename "$a")  sha256 $(sha256sum <"$a" | cut -c1-64)"
  else
    echo "DIFFERENT: $(basename "$a")"
    if command -v diffoscope >/dev/null; then
      diffoscope --text - "$a" "$b" || true
    else
      cmp "$a" "$b" || true
    fi
    status=1
  fi
done
exit $status
