#!/usr/bin/env bash
# The package's texts agree with the project: the AppStream metadata names the MIT licence that
# LICENSE holds and the package's home page; every screenshot address is that home page followed
# by the path of a picture the repository holds (so that it is reachable wherever the home page
# serves the repository's files; the validator's network check is not run here); and the
# changelog's latest entry and the metadata's latest release are this version.
#   metadata_test.sh SOURCE_DIR VERSION HOMEPAGE
set -euo pipefail
source="$(cd "$1" && pwd)"
version="$2"
homepage="$3"
metainfo="$source/desktop/org.pelorant.Pelorant.metainfo.xml"
failures=0
check() {
  if [ "$2" = "$3" ]; then echo "ok   $1: $2"; else echo "FAIL $1: '$2', expected '$3'"; failures=$((failures + 1)); fi
}
tag() { sed -n -E "s|.*<$1[^>]*>([^<]*)</$1>.*|\\1|p" "$metainfo"; }

check "licence in the metadata" "$(tag project_license)" MIT
check "licence file" "$(head -n 1 "$source/LICENSE") / $(grep -c 'the Pelorant developers' "$source/LICENSE")" \
      "MIT License / 1"
check "home page in the metadata" "$(sed -n -E 's|.*<url type="homepage">([^<]*)</url>.*|\1|p' "$metainfo")" \
      "$homepage"
images="$(tag image)"
[ -n "$images" ] || { echo "FAIL: the metadata has no screenshot"; failures=$((failures + 1)); }
for image in $images; do
  path="${image#"$homepage"}"
  if [ "$path" = "$image" ]; then
    check "screenshot $image" "outside the home page" "under $homepage"
  elif [ -f "$source/$path" ] && file -b "$source/$path" | grep -q '^PNG image data'; then
    echo "ok   screenshot $image: the repository's $path"
  else
    check "screenshot $image" "not a picture of the repository" "$path a PNG file"
  fi
done
check "changelog's latest version" \
      "$(sed -n -E '1s/^pelorant \(([^)]+)\).*/\1/p' "$source/debian/changelog")" "$version"
check "metadata's latest release" \
      "$(sed -n -E 's/.*<release version="([^"]+)".*/\1/p' "$metainfo" | head -n 1)" "$version"
[ "$failures" -eq 0 ] && echo "PASS"
exit $((failures > 0))
