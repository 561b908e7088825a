#!/usr/bin/env bash
# The Debian packages as scripts/package makes them (desktop/build-package.sh: dpkg-buildpackage
# from debian/ in a copy of the tree, here with "nocheck": the tests are this suite's own) held to
# what Debian asks of a package. lintian with every tag shown, pedantic ones too, on the .changes
# (so on the source package's .dsc and on both .debs) reports no error, warning, info or pedantic
# tag that an override file does not explain. The source package, the package and its automatic
# -dbgsym package are there; the package recommends what its formats, CMYK sources and a Wayland
# session need, carries its copyright file, changelog, manual page and completion, names its home
# page, and its programs are hardened and keep no debug information (the -dbgsym package has it, by build id).
#   package_test.sh SOURCE_DIR OUT_DIR
# OUT_DIR keeps the packages for the tests that use them after this one (the second build of the
# reproducibility test, the installed program's start).
set -euo pipefail
source="$(cd "$1" && pwd)"
mkdir -p "$2"
out="$(cd "$2" && pwd)"
for tool in lintian dpkg-deb readelf; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/setup"; exit 1; }
done
fail() { echo "FAIL: $*"; exit 1; }

echo "== dpkg-buildpackage"
jobs="$(nproc)"; [ "$jobs" -le 6 ] || jobs=6
DEB_BUILD_OPTIONS="nocheck parallel=$jobs" \
  "$source/desktop/build-package.sh" "$source" "$out" -Pnocheck >"$out/build.log" 2>&1 ||
  { tail -n 40 "$out/build.log"; fail "the packages did not build"; }
changes=("$out"/pelorant_*.changes)
deb=("$out"/pelorant_*.deb)
ddeb=("$out"/pelorant-dbgsym_*.deb)
dsc=("$out"/pelorant_*.dsc)
for f in "${changes[0]}" "${deb[0]}" "${ddeb[0]}" "${dsc[0]}"; do
  [ -f "$f" ] || fail "dpkg-buildpackage made no $(basename "$f")"
done
grep -q -F "$(basename "${dsc[0]}")" "${changes[0]}" || fail "the .changes does not list the source package"

echo "== lintian -EvIL +pedantic"
# lintian ends with 1 when it reports an error, with more when it could not check.
status=0
lintian -EvIL +pedantic "${changes[0]}" >"$out/lintian.log" 2>&1 || status=$?
[ "$status" -le 1 ] || { cat "$out/lintian.log"; fail "lintian could not check the packages"; }
grep -v -E "^running with root privileges|^N: " "$out/lintian.log" || true
# Overridden tags show as "O:" and pass. An override that no longer matches is reported
# (unused-override) but does not fail: the one for a compiler's artefact may lapse when a text
# changes.
bad="$(grep -E "^[EWIP]: " "$out/lintian.log" | grep -v -E "^I: [^ ]+( source)?: unused-override " || true)"
[ -z "$bad" ] || fail "lintian: $(printf '%s\n' "$bad" | wc -l) tags no override explains"

echo "== what the packages hold"
root="$out/root"
rm -rf "$root"
dpkg-deb -x "${deb[0]}" "$root"
for f in usr/share/doc/pelorant/copyright usr/share/doc/pelorant/changelog.gz \
         usr/share/man/man1/pelorant.1.gz usr/share/bash-completion/completions/pelorant \
         usr/share/applications/org.pelorant.Pelorant.desktop \
         usr/share/metainfo/org.pelorant.Pelorant.metainfo.xml; do
  [ -s "$root/$f" ] || fail "the package lacks /$f"
done
grep -q "^License: Expat" "$root/usr/share/doc/pelorant/copyright" ||
  fail "the copyright file names no MIT (Expat) licence"
homepage="$(dpkg-deb -f "${deb[0]}" Homepage)"
[ -n "$homepage" ] || fail "the package has no Homepage field"
echo "Homepage: $homepage"
recommends="$(dpkg-deb -f "${deb[0]}" Recommends)"
echo "Recommends: $recommends"
for wanted in qt6-image-formats-plugins qt6-wayland libgs-common; do
  [[ ", $recommends, " == *", $wanted"[,\ ]* ]] || fail "the package does not recommend $wanted"
done
debugRoot="$out/debug-root"
rm -rf "$debugRoot"
dpkg-deb -x "${ddeb[0]}" "$debugRoot"
for program in usr/bin/pelorant usr/libexec/pelorant/pelorant-butteraugli; do
  [ -f "$root/$program" ] || { [ "$program" = usr/bin/pelorant ] && fail "the package lacks /$program"; continue; }
  # Each tool's output is read whole first: "grep -q" on a pipe would end it early.
  sections="$(readelf -S -W "$root/$program")"
  dynamic="$(readelf -d "$root/$program")"
  header="$(readelf -h "$root/$program")"
  symbols="$(readelf --dyn-syms -W "$root/$program")"
  ! grep -q -E " \.debug_| \.comment " <<<"$sections" || fail "/$program keeps debug sections or .comment"
  grep -q "BIND_NOW" <<<"$dynamic" || fail "/$program is not bound at start"
  grep -q "DYN (Position-Independent" <<<"$header" || fail "/$program is no PIE"
  grep -q "__stack_chk_fail" <<<"$symbols" || fail "/$program has no stack protector"
  grep -q "__[a-z]*_chk@" <<<"$symbols" || fail "/$program calls no fortified function"
  id="$(readelf -n "$root/$program" | sed -n 's/.*Build ID: *//p')"
  [ -n "$id" ] || fail "/$program has no build id"
  [ -f "$debugRoot/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" ] ||
    fail "the -dbgsym package has no debug file for /$program (build id $id)"
done
echo "PASS"
