#!/usr/bin/env bash
# Bytes at a butteraugli target on real photos: `pelorant --compress` with its default (optimised
# Huffman tables), with --no-optimize (the standard tables) and with --subsampling auto (the
# search over chroma subsampling and tables), each against cjpeg bisecting on quality 1..100 for
# the lowest quality whose butteraugli 3-norm at 80 nits (butteraugli_main, the whole picture,
# on the djpeg decodes) is at most the target, over the same settings. The search's cjpeg answer
# is the smallest of the three subsamplings with optimised tables: the standard tables give the
# same pixels in more bytes, so they never win. Metadata is left out of every file (--strip-all),
# as cjpeg writes none. Also the seconds of each pelorant run, for the search's cost against one
# setting's (a ratio within one run; the machine is shared). And --search, the wider search (also
# progressive and the colour table at a quality of its own), against cjpeg bisected over the same
# wider space: every subsampling with -optimize and with -progressive, then the smallest of those
# with -quality L,C for C 10 and 20 below and 10 above its quality. The wider search's cost in
# counted work is bench/search_cost's.
#   tables_bench.sh PELORANT TARGET PHOTO...
set -euo pipefail
program="$1"; target="$2"; shift 2
work="$(mktemp -d)"; trap 'rm -rf "$work"' EXIT

# The lowest quality meeting the target with cjpeg's switches, and its bytes; a third argument
# ",C" gives the colour table its own quality C.
bisect() {
  local ref="$1" switches="$2" chroma="${3:-}" lo=1 hi=100 mid d
  while [ "$lo" -lt "$hi" ]; do
    mid=$(( (lo + hi) / 2 ))
    # shellcheck disable=SC2086
    cjpeg -quality "$mid$chroma" $switches -outfile "$ref.t.jpg" "$ref"
    djpeg -ppm -outfile "$ref.t.ppm" "$ref.t.jpg"
    d="$(butteraugli_main "$ref" "$ref.t.ppm" --pnorm 3 --intensity_target 80 2>/dev/null |
         sed -n 's/^3-norm: //p')"
    if awk -v d="$d" -v t="$target" 'BEGIN { exit !(d <= t) }'; then hi=$mid; else lo=$((mid + 1)); fi
  done
  # shellcheck disable=SC2086
  cjpeg -quality "$lo$chroma" $switches -outfile "$ref.t.jpg" "$ref"
  echo "$lo $(stat -c %s "$ref.t.jpg")"
}

# The smallest of cjpeg's bisections over the wider space: "switches quality bytes".
widest() {
  local ref="$1" best="" bestq=0 bestb=0 sw r c
  for sw in "-optimize -sample 2x2" "-optimize -sample 2x1" "-optimize -sample 1x1" \
            "-progressive -sample 2x2" "-progressive -sample 2x1" "-progressive -sample 1x1"; do
    r="$(bisect "$ref" "$sw")"
    if [ -z "$best" ] || [ "${r#* }" -lt "$bestb" ]; then best="$sw"; bestq="${r% *}"; bestb="${r#* }"; fi
  done
  local base="$best" q0="$bestq" label="$best"
  for c in $((q0 - 10)) $((q0 - 20)) $((q0 + 10)); do
    [ "$c" -ge 1 ] && [ "$c" -le 100 ] || continue
    r="$(bisect "$ref" "$base" ",$c")"
    if [ "${r#* }" -lt "$bestb" ]; then label="$base chroma $c"; bestq="${r% *}"; bestb="${r#* }"; fi
  done
  echo "$label: $bestq $bestb"
}

# Pelorant's quality and bytes with the options, and the run's seconds.
pelorant() {
  local photo="$1" out="$2"; shift 2
  local start end row
  start="$(date +%s.%N)"
  env -u DISPLAY "$program" --compress --target "$target" --strip-all --format csv "$@" \
    -o "$out" "$photo" > "$out.csv" 2>/dev/null || true
  end="$(date +%s.%N)"
  row="$(sed -n 2p "$out.csv")"
  python3 -c 'import csv,sys; r=next(csv.reader([sys.argv[1]])); print(r[3], r[6], r[10], r[11], end=" ")' "$row"
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f\n", b - a }'
}

one() {
  local photo="$1" name ref
  name="$(basename "$photo" .jpg)"
  ref="$work/$name.ppm"
  djpeg -ppm -outfile "$ref" "$photo"
  local c_opt c_std c_422 c_444 c_wide p_opt p_std p_auto p_wide
  c_opt="$(bisect "$ref" "-optimize -sample 2x2")"
  c_std="$(bisect "$ref" "-sample 2x2")"
  c_422="$(bisect "$ref" "-optimize -sample 2x1")"
  c_444="$(bisect "$ref" "-optimize -sample 1x1")"
  p_opt="$(pelorant "$photo" "$work/$name-opt.jpg")"
  p_std="$(pelorant "$photo" "$work/$name-std.jpg" --no-optimize)"
  p_auto="$(pelorant "$photo" "$work/$name-auto.jpg" --subsampling auto)"
  if [ -n "${WIDE:-1}" ]; then
    c_wide="$(widest "$ref")"
    p_wide="$(pelorant "$photo" "$work/$name-wide.jpg" --search)"
  fi
  echo "$name | cjpeg 4:2:0 -optimize: $c_opt | cjpeg 4:2:0: $c_std | cjpeg 4:2:2 -optimize: $c_422 | cjpeg 4:4:4 -optimize: $c_444 | cjpeg wider: $c_wide | default: $p_opt | --no-optimize: $p_std | auto: $p_auto | --search: $p_wide"
}
export -f one bisect widest pelorant
export program target work
printf '%s\n' "$@" | xargs -P 4 -I{} bash -c 'one "$1"' _ {}
