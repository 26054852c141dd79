# shellcheck shell=bash
# Sourced by the release checks, with the script's usage line and the most
# arguments it takes: checks the count, moves to the top of the checkout
# (folders named on the command line are relative to it), and gives the
# project's version, a fail that says which check failed and why, and
# dist_in and dist_tarball, the one upstream tarball.
#   . "$(dirname "$0")/common.sh" "release/NAME.sh [ARG]" MOST_ARGUMENTS "$@"
set -euo pipefail
if [ $(($# - 2)) -gt "$2" ] || { [ "$2" = 1 ] && [[ ${3:-} == -* ]]; }; then
  echo "usage: $1" >&2
  exit 2
fi
release_script=$(basename "$0")
fail() {
  echo "$release_script: $*" >&2
  exit 1
}
cd "$(dirname "$0")/.."
version=$(sed -n 's/^project(falloff VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || fail "CMakeLists.txt has no project(falloff VERSION ...)"

# dist_in BUILD: makes falloff-VERSION.tar.gz of HEAD with the dist target
# of the configured build folder BUILD, and prints its path.
dist_in() {
  cmake --build "$1" --target dist >/dev/null
  echo "$1/falloff-$version.tar.gz"
}

# dist_tarball FOLDER: the same, in a build folder of its own under FOLDER.
dist_tarball() {
  cmake -S . -B "$1/dist" -DBUILD_TESTING=OFF >/dev/null
  dist_in "$1/dist"
}
