#!/usr/bin/env bash
# The perceptual encoder against the codec's own encoder at one butteraugli target: for each photo
# the smallest file whose whole-picture 3-norm at 80 nits (butteraugli_main on djpeg's decode) is
# at most the target, over 4:2:0, 4:2:2 and 4:4:4, baseline with optimised tables and
# progressive, for cjpeg and for perceptual_encode (perceptual_bisect.sh bisects each quality),
# and the ratio of the two. All in one run, so the ratios hold on a noisy machine.
#   bench/perceptual_bench.sh PERCEPTUAL_ENCODE [TARGET (1.0)] PHOTO.jpg...
# Runs JOBS (4) bisections at a time: butteraugli_main holds about 4.5 GB at 18 megapixels.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
encoder="$(realpath "$1")"; target="${2:-1.0}"; shift 2
work="$(mktemp -d)"; trap 'rm -rf "$work"' EXIT
for photo in "$@"; do djpeg -ppm -outfile "$work/$(basename "${photo%.*}").ppm" "$photo"; done
# One sampling of every photo after another, so that a large photo's bisections are spread over
# the run rather than all at once.
for s in 420 422 444; do
  for photo in "$@"; do
    for e in cjpeg "$encoder"; do echo "$(basename "${photo%.*}") $e $s"; done
  done
done | xargs -P "${JOBS:-4}" -L 1 sh -c \
  'echo "$0 $(basename "$1") $("'"$here"'/perceptual_bisect.sh" "$1" '"$target"' "'"$work"'/$0.ppm" "$2")"' \
  > "$work/results"
/usr/bin/python3 - "$work/results" <<'PY'
import statistics, sys
best = {}
for line in open(sys.argv[1]):
    name, encoder, sampling, quality, baseline, progressive, distance = line.split()
    size = min(int(baseline), int(progressive))
    key = (name, encoder == "cjpeg")
    mode = "%s q%s %s" % (sampling, quality, "baseline" if int(baseline) <= int(progressive) else "progressive")
    if key not in best or size < best[key][0]:
        best[key] = (size, mode, distance)
print("| photo | codec's best | bytes | perceptual's best | bytes | change |")
print("|---|---|---|---|---|---|")
changes = []
for name in sorted({k[0] for k in best}):
    c, p = best[(name, True)], best[(name, False)]
    change = p[0] / c[0] - 1
    changes.append(change)
    print("| %s | %s (%s) | %d | %s (%s) | %d | %+.1f %% |" % (name, c[1], c[2], c[0], p[1], p[2], p[0], 100 * change))
print("median change %+.1f %%, largest %+.1f %%" % (100 * statistics.median(changes), 100 * max(changes)))
PY
