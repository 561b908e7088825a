#!/usr/bin/env bash
# Every format the program opens is offered for it: a small picture in each of them (made by
# ImageMagick, an independent writer) is one the program reads (pelorant --compress writes it as
# a JPEG file), and its MIME type, as file(1) names it, is in the launcher's MimeType (so the
# file manager offers Pelorant under "Open With") and among the AppStream metadata's media types.
#   formats_test.sh PROGRAM SOURCE_DIR
set -euo pipefail
program="$1"
source="$(cd "$2" && pwd)"
. "$source/desktop/helptext.sh"
for tool in convert file; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/setup"; exit 1; }
done
launcher="$source/desktop/org.pelorant.Pelorant.desktop"
metainfo="$source/desktop/org.pelorant.Pelorant.metainfo.xml"
work="$(mktemp -d "${TMPDIR:-/tmp}/pelorant-formats-XXXXXX")"
trap 'rm -rf "$work"' EXIT

mimeTypes=";$(sed -n 's/^MimeType=//p' "$launcher")"
mediaTypes=" $(sed -n -E 's|.*<mediatype>([^<]*)</mediatype>.*|\1|p' "$metainfo" | tr '\n' ' ')"
failures=0
# {file name, what ImageMagick writes it as}
cases=("photo.jpg|jpg" "photo.bmp|bmp3" "photo.png|png" "photo.tif|tiff" "photo.webp|webp")
for case in "${cases[@]}"; do
  IFS='|' read -r name format <<<"$case"
  convert -size 35x39 gradient:orange-navy "$format:$work/$name"
  type="$(file -b --mime-type "$work/$name")"
  if help_run "$program" --compress --quality 50 --quiet -o "$work/out.jpg" "$work/$name" 2>"$work/err"; then
    echo "ok   $name ($type) opens"
  else
    echo "FAIL $name ($type) does not open: $(cat "$work/err")"; failures=$((failures + 1)); continue
  fi
  case "$mimeTypes" in *";$type;"*) echo "ok   the launcher lists $type" ;;
    *) echo "FAIL the launcher's MimeType lacks $type"; failures=$((failures + 1)) ;; esac
  case "$mediaTypes" in *" $type "*) echo "ok   the metadata names $type" ;;
    *) echo "FAIL the metadata has no mediatype $type"; failures=$((failures + 1)) ;; esac
done
[ "$failures" -eq 0 ] && echo "PASS"
exit $((failures > 0))
