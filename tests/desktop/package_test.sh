#!/usr/bin/env bash
# The package as scripts/package makes it (desktop/build-package.sh: the distribution's hardening
# flags, the tests left out) held to what Debian asks of a package: lintian with every tag shown,
# pedantic ones too, reports no error and no warning on the package or its -dbgsym package, and
# none of the notes on missing hardening or left-over sections. The package carries its
# copyright file, changelog, manual page and completion, names its home page, and its programs
# keep no debug information (that is in the -dbgsym package).
#   package_test.sh SOURCE_DIR WORK_DIR
# WORK_DIR holds the packaged build, kept between runs so that a second run builds only what
# changed.
set -euo pipefail
source="$(cd "$1" && pwd)"
mkdir -p "$2"
work="$(cd "$2" && pwd)"
for tool in lintian dpkg-deb readelf; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/setup"; exit 1; }
done
fail() { echo "FAIL: $*"; exit 1; }

echo "== building the package"
"$source/desktop/build-package.sh" "$source" "$work/build" >"$work/build.log" 2>&1 ||
  { tail -n 40 "$work/build.log"; fail "the package did not build"; }
deb=("$work"/build/package/pelorant_*.deb)
ddeb=("$work"/build/package/pelorant-dbgsym_*.ddeb)
[ -f "${deb[0]}" ] || fail "no pelorant_*.deb made"
[ -f "${ddeb[0]}" ] || fail "no pelorant-dbgsym_*.ddeb made"

echo "== lintian -EvIL +pedantic"
# lintian ends with 1 when it reports an error, with more when it could not check.
status=0
lintian -EvIL +pedantic "${deb[0]}" "${ddeb[0]}" >"$work/lintian.log" 2>&1 || status=$?
[ "$status" -le 1 ] || { cat "$work/lintian.log"; fail "lintian could not check the packages"; }
grep -v "^running with root privileges" "$work/lintian.log" || true
# The notes this package once had; any error or warning fails too.
named='hardening-no-bindnow|hardening-no-fortify-functions|hardening-no-pie|hardening-no-relro'
named="$named|binary-has-unneeded-section|no-manual-page|no-changelog|no-copyright-file"
bad="$(grep -E "^[EW]: |^[A-Z]: [^ ]+: ($named)( |$)" "$work/lintian.log" || true)"
[ -z "$bad" ] || fail "lintian: $(printf '%s\n' "$bad" | wc -l) errors, warnings or named notes"
grep -q -E "^[EWIPX]: " "$work/lintian.log" || echo "lintian reports nothing"

echo "== what the package holds"
root="$work/root"
rm -rf "$root"
dpkg-deb -x "${deb[0]}" "$root"
for f in usr/share/doc/pelorant/copyright usr/share/doc/pelorant/changelog.gz \
         usr/share/man/man1/pelorant.1.gz usr/share/bash-completion/completions/pelorant; do
  [ -s "$root/$f" ] || fail "the package lacks /$f"
done
grep -q "^License: Expat" "$root/usr/share/doc/pelorant/copyright" ||
  fail "the copyright file names no MIT (Expat) licence"
homepage="$(dpkg-deb -f "${deb[0]}" Homepage)"
[ -n "$homepage" ] || fail "the package has no Homepage field"
echo "Homepage: $homepage"
for program in usr/bin/pelorant usr/libexec/pelorant/pelorant-butteraugli; do
  [ -f "$root/$program" ] || continue
  sections="$(readelf -S -W "$root/$program")"
  ! grep -q -E " \.debug_| \.comment " <<<"$sections" || fail "/$program keeps debug sections or .comment"
  readelf -d "$root/$program" | grep -q "BIND_NOW" || fail "/$program is not bound at start"
  readelf -h "$root/$program" | grep -q "DYN (Position-Independent" || fail "/$program is no PIE"
done
echo "PASS"
