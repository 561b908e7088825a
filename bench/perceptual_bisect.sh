#!/usr/bin/env bash
# One photo's smallest file at a butteraugli target for one encoder and one chroma sampling:
# bisects quality 1..100 for the lowest quality whose whole-picture 3-norm at 80 nits
# (butteraugli_main on djpeg's decode) is at most the target, then writes that quality baseline
# with optimised tables and progressive (the same pixels) and reports both sizes.
#   perceptual_bisect.sh ENCODER TARGET REF.ppm 420|422|444 [TUNING...]
# ENCODER is `cjpeg` (the codec's own encoder, -optimize) or the path of perceptual_encode.
# Prints: sampling quality baseline_bytes progressive_bytes distance
set -euo pipefail
encoder="$1"; target="$2"; ref="$3"; sampling="$4"; shift 4; tuning=("$@")
work="$(mktemp -d)"; trap 'rm -rf "$work"' EXIT
# A grey photo (djpeg writes it as a PGM) is one component: cjpeg writes it grey whatever the
# sampling, so the perceptual encoder writes it grey too rather than adding two flat colour ones.
components="$sampling"
[ "$(head -c 2 "$ref")" = P5 ] && components=grey
encode() {  # quality out.jpg [progressive]
  if [ "$encoder" = cjpeg ]; then
    local s; case "$sampling" in 420) s=2x2;; 422) s=2x1;; *) s=1x1;; esac
    cjpeg -quality "$1" -sample "$s" -optimize ${3:+-progressive} -outfile "$2" "$ref"
  else
    "$encoder" "$ref" "$2" "$1" "$components" ${3:+progressive} ${tuning[@]+"${tuning[@]}"} >/dev/null
  fi
}
# butteraugli_main, tried again a few times when it gives nothing (on a busy machine a large
# picture's run can fail for memory).
distance() {
  encode "$1" "$work/t.jpg"
  djpeg -ppm -outfile "$work/t.ppm" "$work/t.jpg"
  local d="" try
  for try in 1 2 3 4 5; do
    d="$(butteraugli_main "$ref" "$work/t.ppm" --pnorm 3 --intensity_target 80 2>/dev/null |
      sed -n 's/^3-norm: //p')" || true
    [ -n "$d" ] && break
    sleep 20
  done
  [ -n "$d" ] || { echo "butteraugli_main failed on $ref" >&2; exit 1; }
  echo "$d"
}
lo=1; hi=100; best=""
while [ "$lo" -lt "$hi" ]; do
  mid=$(( (lo + hi) / 2 ))
  d="$(distance "$mid")"
  if awk -v d="$d" -v t="$target" 'BEGIN { exit !(d <= t) }'; then hi=$mid; best=$d; else lo=$((mid + 1)); fi
done
[ -n "$best" ] || best="$(distance "$lo")"
encode "$lo" "$work/b.jpg"
encode "$lo" "$work/p.jpg" progressive
echo "$sampling $lo $(stat -c %s "$work/b.jpg") $(stat -c %s "$work/p.jpg") $best"
