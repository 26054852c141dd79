#!/usr/bin/env bash
# The RPM package as Fedora or openSUSE would build it from the source
# tarball and rpm/falloff.rpmbuild: rpmbuild -ba in a folder of rpmbuild's
# usual layout (with --nodeps, since Debian keeps no rpm database of the
# build requirements), %check running the suite;
# then what the binary rpm holds, and rpmlint on both rpms. Needs rpm and
# rpmlint (Debian packages), and the build requirements themselves.
#   release/rpm.sh [WORK_DIR]   (default: build-rpm)
. "$(dirname "$0")/common.sh" "release/rpm.sh [WORK_DIR]" 1 "$@"
work=$(realpath -m "${1:-build-rpm}")
rm -rf "$work" && mkdir -p "$work"
top=$work/rpmbuild
mkdir -p "$top/SOURCES" "$top/SPECS"
git archive --prefix="falloff-$version/" -o "$top/SOURCES/falloff-$version.tar.gz" HEAD
# rpmbuild's own name for it, which the source rpm keeps and rpmlint looks for.
recipe=$top/SPECS/falloff.spec
cp rpm/falloff.rpmbuild "$recipe"
rpmbuild -ba --nodeps --define "_topdir $top" "$recipe" >"$work/rpmbuild.log" 2>&1 ||
  { tail -40 "$work/rpmbuild.log"; fail "rpmbuild failed (log: $work/rpmbuild.log)"; }
grep -qE '^100% tests passed' "$work/rpmbuild.log" || fail "%check did not run the suite"
echo "rpmbuild -ba: built from the tarball, and %check ran the suite"

rpm=$(ls "$work"/rpmbuild/RPMS/*/falloff-"$version"-1*.rpm | grep -v debug)
srpm=$(ls "$work"/rpmbuild/SRPMS/falloff-"$version"-1*.src.rpm)
files=$(rpm -qlp "$rpm")
echo "$(basename "$rpm"):"
echo "$files" | sed 's/^/  /'
# Fedora's folders are share/doc/falloff and share/licenses/falloff (some
# distributions add the version), and it compresses manual pages (some do not).
for want in /usr/bin/falloff "/usr/share/man/man1/falloff\.1(\.gz|\.xz|\.zst)?" \
  "/usr/share/doc/falloff(-$version)?/CHANGELOG.md" "/usr/share/licenses/falloff(-$version)?/LICENSE"; do
  grep -qxE "$want" <<<"$files" || fail "$(basename "$rpm") does not hold $want"
done

# A local, unsigned build always gets these two; anything else fails.
echo "rpmlint $(rpmlint --version 2>/dev/null | head -1):"
lint=$(rpmlint "$srpm" "$rpm" 2>&1 || true)
echo "$lint"
errors=$(grep -E '^[^ ]+: E: ' <<<"$lint" | grep -vE ': E: (no-signature|no-packager-tag)' || true)
[ -z "$errors" ] || fail "rpmlint errors beyond an unsigned local build's: $errors"
echo "rpmlint: no error beyond no-signature and no-packager-tag"
