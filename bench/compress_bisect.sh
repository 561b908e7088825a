#!/usr/bin/env bash
# The usual tools' answer for one photo, what compress_bench.sh runs for each file under
# xargs -P: cjpeg bisecting on quality 1..100 for the lowest quality whose butteraugli 3-norm at
# 80 nits (butteraugli_main, the whole picture) is at most the target, then that file written.
#   compress_bisect.sh TARGET OUTPUT_DIR PHOTO.jpg
set -euo pipefail
target="$1"; outdir="$2"; photo="$3"
work="$(mktemp -d)"; trap 'rm -rf "$work"' EXIT
djpeg -ppm -outfile "$work/ref.ppm" "$photo"
distance() {
  cjpeg -quality "$1" -outfile "$work/t.jpg" "$work/ref.ppm"
  djpeg -ppm -outfile "$work/t.ppm" "$work/t.jpg"
  butteraugli_main "$work/ref.ppm" "$work/t.ppm" --pnorm 3 --intensity_target 80 2>/dev/null |
    sed -n 's/^3-norm: //p'
}
lo=1; hi=100
while [ "$lo" -lt "$hi" ]; do
  mid=$(( (lo + hi) / 2 ))
  if awk -v d="$(distance "$mid")" -v t="$target" 'BEGIN { exit !(d <= t) }'; then hi=$mid; else lo=$((mid + 1)); fi
done
cjpeg -quality "$lo" -outfile "$outdir/$(basename "$photo")" "$work/ref.ppm"
echo "$photo $lo"
