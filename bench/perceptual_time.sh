#!/usr/bin/env bash
# The perceptual encoder's time against the codec's, as ratios measured in this one run, each
# photo's runs taken in turn so that the machine's load falls on both alike:
#  - one quality: cjpeg -optimize (the whole process: it reads the PPM and writes the file)
#    against perceptual_encode's own encode time (pixels in memory to the file's bytes), on one
#    thread and on THREADS (4) threads, at 4:2:0 and the same quality;
#  - the whole `pelorant --compress --target` (wall time of the process) with --encoder codec
#    against --encoder perceptual, on the same photo, the same target and the same threads.
# Each figure is the least of ROUNDS (5) runs: on a shared machine the least is the one the
# others' load disturbed least. COMPRESS=0 leaves out the --compress --target runs (one quality
# only: minutes less on a large photo).
#   bench/perceptual_time.sh PERCEPTUAL_ENCODE PELORANT QUALITY TARGET PHOTO.jpg...
set -euo pipefail
encoder="$(realpath "$1")"; pelorant="$(realpath "$2")"; quality="$3"; target="$4"; shift 4
rounds="${ROUNDS:-5}"; threads="${THREADS:-4}"; compress="${COMPRESS:-1}"
work="$(mktemp -d)"; trap 'rm -rf "$work"' EXIT
now() { date +%s.%N; }
least() { /usr/bin/python3 -c 'import sys; print("%.3f" % min(float(v) for v in sys.argv[1:]))' "$@"; }
ratio() { /usr/bin/python3 -c 'import sys; print("%.2f" % (float(sys.argv[1]) / float(sys.argv[2])))' "$1" "$2"; }
echo "| photo | cjpeg q$quality | perceptual, 1 thread | ratio | perceptual, $threads threads | ratio | --compress --target $target codec | perceptual | ratio |"
echo "|---|---|---|---|---|---|---|---|---|"
for photo in "$@"; do
  name="$(basename "${photo%.*}")"
  djpeg -ppm -outfile "$work/$name.ppm" "$photo"
  c=(); p1=(); pn=(); tc=(); tp=()
  for r in $(seq "$rounds"); do
    s="$(now)"; cjpeg -quality "$quality" -optimize -outfile "$work/c.jpg" "$work/$name.ppm"
    c+=("$(echo "$(now) - $s" | bc)")
    p1+=("$("$encoder" "$work/$name.ppm" "$work/p.jpg" "$quality" 420 threads=1 | awk '{print $3}')")
    pn+=("$("$encoder" "$work/$name.ppm" "$work/p.jpg" "$quality" 420 threads="$threads" | awk '{print $3}')")
    [ "$compress" = 0 ] && { tc+=(0); tp+=(0); continue; }
    for e in codec perceptual; do
      rm -f "$work/t.jpg"
      s="$(now)"
      "$pelorant" --compress --target "$target" --encoder "$e" --threads "$threads" --strip-all \
        -o "$work/t.jpg" "$photo" >/dev/null 2>&1 || true
      t="$(echo "$(now) - $s" | bc)"
      if [ "$e" = codec ]; then tc+=("$t"); else tp+=("$t"); fi
    done
  done
  C="$(least "${c[@]}")"; P1="$(least "${p1[@]}")"; PN="$(least "${pn[@]}")"
  TC="$(least "${tc[@]}")"; TP="$(least "${tp[@]}")"
  if [ "$compress" = 0 ]; then
    echo "| $name | $C s | $P1 s | $(ratio "$P1" "$C") | $PN s | $(ratio "$PN" "$C") | - | - | - |"
  else
    echo "| $name | $C s | $P1 s | $(ratio "$P1" "$C") | $PN s | $(ratio "$PN" "$C") | $TC s | $TP s | $(ratio "$TP" "$TC") |"
  fi
done
