#!/usr/bin/env bash
# Builds the Debian source and binary packages from debian/ with dpkg-buildpackage, in a copy of
# the tree in a folder of its own, so that its products (which dpkg-buildpackage writes into the
# folder above the tree) never land beside the caller's checkout; then moves them into OUT_DIR:
# pelorant_<version>.dsc and .tar.xz, pelorant_<version>_<arch>.deb, its automatic
# pelorant-dbgsym_<version>_<arch>.deb, the .buildinfo and the .changes.
#   build-package.sh SOURCE_DIR OUT_DIR [dpkg-buildpackage options]
# The copy holds the files git knows of (committed or not, less what .gitignore leaves out), or
# everything but the build folders where SOURCE_DIR is no git checkout. Its files get the time of
# the copy, not the checkout's: nothing in the package may depend on when its sources were
# touched. DEB_BUILD_OPTIONS is passed on ("nocheck" leaves the tests out); it gets
# parallel=<processors> unless it names a number of jobs.
set -euo pipefail
source="$(cd "$1" && pwd)"
mkdir -p "$2"
out="$(cd "$2" && pwd)"
shift 2
for tool in dpkg-buildpackage dpkg-parsechangelog dh tar; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/setup" >&2; exit 1; }
done
version="$(dpkg-parsechangelog -l "$source/debian/changelog" -S Version)"

work="$(mktemp -d "${TMPDIR:-/tmp}/pelorant-package-XXXXXX")"
trap 'rm -rf "$work"' EXIT
tree="$work/pelorant-$version"
mkdir "$tree"
if git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git -C "$source" ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do
      # A file deleted but not yet committed is listed and left out.
      if [ -e "$source/$file" ] || [ -L "$source/$file" ]; then printf '%s\0' "$file"; fi
    done |
    tar -C "$source" --null --no-recursion -T - -cf - | tar -C "$tree" -m -xf -
else
  tar -C "$source" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$tree" -m -xf -
fi

case " ${DEB_BUILD_OPTIONS:-} " in
  *" parallel="*) ;;
  *) DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:+$DEB_BUILD_OPTIONS }parallel=$(nproc)" ;;
esac
export DEB_BUILD_OPTIONS
(cd "$tree" && dpkg-buildpackage -us -uc "$@")

rm -f "$out"/pelorant_* "$out"/pelorant-dbgsym_*
for product in "$work"/pelorant_* "$work"/pelorant-dbgsym_*; do
  [ -f "$product" ] && mv "$product" "$out/"
done
ls "$out"/pelorant_*.deb "$out"/pelorant-dbgsym_*.deb "$out"/pelorant_*.dsc "$out"/pelorant_*.changes
