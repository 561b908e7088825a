#!/usr/bin/env bash
# Rebuilds a -dbgsym package as Debian makes its own: md5sums of the files it holds, named from
# the root; debug files not executable; its documentation folder a link to the main package's,
# whose copyright file and changelog it shares (it depends on exactly that version), and the
# main package named as its source, so that the two are checked as one.
#   dbgsym.sh PACKAGE-dbgsym_VERSION_ARCH.ddeb
set -euo pipefail
ddeb="$1"
work="$(mktemp -d "${TMPDIR:-/tmp}/pelorant-dbgsym-XXXXXX")"
trap 'rm -rf "$work"' EXIT
root="$work/root"
dpkg-deb -R "$ddeb" "$root"
name="$(dpkg-deb -f "$ddeb" Package)"
main="${name%-dbgsym}"
find "$root/usr/lib/debug" -type f -exec chmod 0644 {} +
mkdir -p "$root/usr/share/doc"
ln -sfn "$main" "$root/usr/share/doc/$name"
grep -q '^Source:' "$root/DEBIAN/control" || sed -i "1a Source: $main" "$root/DEBIAN/control"
(cd "$root" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum) >"$root/DEBIAN/md5sums"
dpkg-deb --root-owner-group -Zxz --build "$root" "$work/new.ddeb" >/dev/null
mv "$work/new.ddeb" "$ddeb"
