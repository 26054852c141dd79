#!/usr/bin/env bash
# The RPM packages as Fedora and openSUSE would build them, with
# rpmbuild -ta from the one upstream tarball (the dist target), which finds
# rpm/falloff.spec inside it (--nodeps: Debian keeps no rpm database of the
# build requirements). Two builds:
# - Fedora's way (release/fedora.macros): its debug information, so
#   falloff-debuginfo and falloff-debugsource must come out, and %check runs
#   the suite;
# - openSUSE's way (release/opensuse.macros): its docdir
#   /usr/share/doc/packages and the Group tag, without %check.
# Then what the binary rpms hold, falloff and its subpackage falloff-blur,
# and rpmlint (whose defaults are openSUSE's) on the second with
# rpm/falloff.rpmlintrc: no error beyond those of an unsigned local build. Needs rpm, rpmlint, elfutils, debugedit and the
# build requirements.
#   release/rpm.sh [WORK_DIR]   (default: build-rpm)
# shellcheck source=release/common.sh
. "$(dirname "$0")/common.sh" "release/rpm.sh [WORK_DIR]" 1 "$@"
work=$(realpath -m "${1:-build-rpm}")
rm -rf "$work" && mkdir -p "$work"
tarball=$(dist_tarball "$work")
arch=$(uname -m)

build() { # build NAME RPMBUILD_OPTION...
  local name=$1
  shift
  rpmbuild -ta --nodeps --define "_topdir $work/$name" "$@" "$tarball" >"$work/$name.log" 2>&1 ||
    { cat "$work/$name.log"; fail "rpmbuild ($name) failed (log: $work/$name.log)"; }
}

# holds NAME RPM PATTERN...: the rpm's files include a match of each pattern.
holds() {
  local name=$1 rpm=$2 files
  shift 2
  files=$(rpm -qlp "$rpm")
  for want in "$@"; do
    grep -qxE "$want" <<<"$files" || fail "$name: $(basename "$rpm") does not hold $want"
  done
}

grep -qE '^BuildRequires: +/usr/bin/identify$' rpm/falloff.spec ||
  fail "rpm/falloff.spec does not build-require identify, which configure looks for"
build fedora --load release/fedora.macros
grep -qE '^100% tests passed' "$work/fedora.log" || fail "%check did not run the suite"
echo "Fedora's way: rpmbuild -ta from $(basename "$tarball"), %check: $(grep -E '^100% tests passed' "$work/fedora.log")"
rpms=$work/fedora/RPMS/$arch
for part in "" -debuginfo -debugsource -blur -blur-debuginfo; do
  [ -f "$rpms/falloff$part-$version-1.$arch.rpm" ] || fail "no falloff$part rpm was built"
done
holds fedora "$rpms/falloff-$version-1.$arch.rpm" /usr/bin/falloff \
  "/usr/share/man/man1/falloff\.1(\.gz|\.bz2|\.xz|\.zst)?" \
  "/usr/share/doc/falloff/CHANGELOG.md" "/usr/share/doc/falloff/recipes.md" \
  "/usr/share/licenses/falloff/LICENSE"
holds fedora "$rpms/falloff-blur-$version-1.$arch.rpm" /usr/bin/falloff-blur \
  "/usr/share/man/man1/falloff-blur\.1(\.gz|\.bz2|\.xz|\.zst)?" "/usr/share/licenses/falloff-blur/LICENSE"
! rpm -qlp "$rpms/falloff-$version-1.$arch.rpm" | grep -q falloff-blur || fail "falloff's rpm holds falloff-blur"
holds fedora "$rpms/falloff-debugsource-$version-1.$arch.rpm" "/usr/src/debug/.*/src/kernel\.cpp" \
  "/usr/src/debug/.*/falloff-blur/blur/pipeline\.cpp"
echo "falloff, falloff-blur and their debuginfo, and falloff-debugsource built; the sources are in debugsource"

build opensuse --nocheck --load release/opensuse.macros
rpm=$work/opensuse/RPMS/$arch/falloff-$version-1.$arch.rpm
blur_rpm=$work/opensuse/RPMS/$arch/falloff-blur-$version-1.$arch.rpm
holds opensuse "$rpm" /usr/bin/falloff "/usr/share/doc/packages/falloff/CHANGELOG.md" \
  "/usr/share/doc/packages/falloff/recipes.md"
holds opensuse "$blur_rpm" /usr/bin/falloff-blur
echo "openSUSE's way: CHANGELOG.md and recipes.md in /usr/share/doc/packages/falloff"

echo "rpmlint $(rpmlint --version 2>/dev/null | head -1) with rpm/falloff.rpmlintrc:"
lint=$(rpmlint -r rpm/falloff.rpmlintrc "$work"/opensuse/SRPMS/*.src.rpm "$rpm" "$blur_rpm" 2>&1 || true)
echo "$lint"
# rpmlint exits non-zero on any error, so its status says nothing here:
# its summary line says it checked both packages.
grep -qE '^ *3 packages and 0 specfiles checked;' <<<"$lint" || fail "rpmlint did not check all three packages"
# A local, unsigned build always gets these two; anything else fails.
errors=$(grep -E '^[^ ]+: E: ' <<<"$lint" | grep -vE ': E: (no-signature|no-packager-tag)' || true)
[ -z "$errors" ] || fail "rpmlint errors beyond an unsigned local build's: $errors"
echo "rpmlint: no error beyond no-signature and no-packager-tag"
