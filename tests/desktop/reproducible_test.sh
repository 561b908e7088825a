#!/usr/bin/env bash
# The same tree makes the same packages: a second build, in another folder (the copy that
# desktop/build-package.sh makes, under another temporary folder), later and with the copy's
# files newer, gives .debs byte for byte those of the first one (package_test.sh's). The time in
# the files is the changelog's (SOURCE_DATE_EPOCH, which dpkg-buildpackage takes from it) and
# the build folder is mapped away by the compiler's flags. Where they differ, the files of the
# two packages that differ are named.
#   reproducible_test.sh SOURCE_DIR FIRST_OUT_DIR WORK_DIR
set -euo pipefail
source="$(cd "$1" && pwd)"
first="$(cd "$2" && pwd)"
mkdir -p "$3"
work="$(cd "$3" && pwd)"
fail() { echo "FAIL: $*"; exit 1; }
compgen -G "$first/pelorant_*.deb" >/dev/null || fail "no first build in $first"

echo "== the second build"
second="$work/second"
rm -rf "$second"
jobs="$(nproc)"; [ "$jobs" -le 6 ] || jobs=6
# Another temporary folder, so that the copy of the tree has another path.
mkdir -p "$work/tmp"
TMPDIR="$work/tmp" DEB_BUILD_OPTIONS="nocheck parallel=$jobs" \
  "$source/desktop/build-package.sh" "$source" "$second" -Pnocheck >"$work/build.log" 2>&1 ||
  { tail -n 40 "$work/build.log"; fail "the second build failed"; }

failures=0
for deb in "$first"/*.deb; do
  name="$(basename "$deb")"
  if [ ! -f "$second/$name" ]; then
    echo "FAIL: the second build made no $name"; failures=$((failures + 1)); continue
  fi
  if cmp -s "$deb" "$second/$name"; then
    echo "ok   $name: the same $(stat -c %s "$deb") bytes"
    continue
  fi
  echo "FAIL $name differs"
  failures=$((failures + 1))
  rm -rf "$work/a" "$work/b"
  dpkg-deb -R "$deb" "$work/a"
  dpkg-deb -R "$second/$name" "$work/b"
  diff -rq "$work/a" "$work/b" || true
  diff <(dpkg-deb -c "$deb") <(dpkg-deb -c "$second/$name") || true
done
[ "$failures" -eq 0 ] && echo "PASS"
exit $((failures > 0))
