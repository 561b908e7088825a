#!/usr/bin/env bash
# Files per minute for `pelorant --compress --target` over a folder of 12-megapixel photo-like
# pictures, against the same work done by the usual tools: cjpeg bisecting on quality with
# butteraugli_main as the judge (compress_bisect.sh), over the files with xargs -P. Both run in
# this one invocation, one after the other, on the same files, so their ratio is what counts.
#   bench/compress_bench.sh PELORANT [FILES (12)] [TARGET (1.5)]
# xargs runs as many jobs as the cores, or fewer when the machine's free memory would not hold
# them: butteraugli_main holds about 2.9 GB at 12 megapixels.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
pelorant="$(realpath "$1")"; count="${2:-12}"; target="${3:-1.5}"
work="$(mktemp -d)"; trap 'rm -rf "$work"' EXIT
mkdir -p "$work/photos" "$work/ours" "$work/theirs"

# Photo-like pictures: a smooth sky, fine texture across the middle, saturated discs, grain.
/usr/bin/python3 - "$work/photos" "$count" <<'PY'
import numpy as np, subprocess, sys
folder, count = sys.argv[1], int(sys.argv[2])
w, h = 4000, 3000
y, x = np.mgrid[0:h, 0:w].astype(np.float32)
for i in range(count):
    rng = np.random.default_rng(i)
    sky = np.stack([90 + 60 * y / h, 140 + 50 * y / h, 230 - 40 * y / h], -1)
    n = np.repeat(np.repeat(rng.normal(0, 1, (h // 2, w // 2, 3)).astype(np.float32), 2, 0), 2, 1)
    band = ((y > h * 0.35) & (y < h * 0.75))[..., None]
    tex = 110 + 40 * np.sin(x / 7 + i)[..., None] * np.cos(y / 11)[..., None] + 35 * n
    img = np.where(band, tex * np.array([0.8, 1.0, 0.6], np.float32), sky)
    colours = [[255, 20, 30], [20, 220, 40], [250, 200, 0], [200, 0, 220], [0, 60, 255], [255, 120, 0]]
    for c in colours:
        cx, cy, r = rng.uniform(0, w), rng.uniform(0, h), rng.uniform(100, 400)
        img = np.where((((x - cx) ** 2 + (y - cy) ** 2) < r * r)[..., None], np.array(c, np.float32), img)
    img = np.clip(img + rng.normal(0, 2, img.shape), 0, 255).astype(np.uint8)
    ppm = f"{folder}/p{i:02d}.ppm"
    with open(ppm, "wb") as f:
        f.write(b"P6 %d %d 255\n" % (w, h))
        f.write(img.tobytes())
    subprocess.run(["cjpeg", "-quality", "92", "-outfile", f"{folder}/p{i:02d}.jpg", ppm], check=True)
    subprocess.run(["rm", ppm], check=True)
PY

available_kb="$(awk '/MemAvailable/ { print $2 }' /proc/meminfo)"
slots="$(( available_kb / (3200 * 1024) ))"
[ "$slots" -ge 1 ] || slots=1
[ "$slots" -le "$(nproc)" ] || slots="$(nproc)"

start=$(date +%s.%N)
"$pelorant" --compress --target "$target" --quiet --output-dir "$work/ours" "$work"/photos/*.jpg
ours=$(echo "$(date +%s.%N) - $start" | bc)

start=$(date +%s.%N)
ls "$work"/photos/*.jpg | xargs -P "$slots" -n 1 "$here/compress_bisect.sh" "$target" "$work/theirs" > "$work/theirs.txt"
theirs=$(echo "$(date +%s.%N) - $start" | bc)

echo "files: $count at 4000 x 3000, target butteraugli 3-norm $target, $(nproc) cores, xargs -P $slots"
printf "pelorant --compress --target: %.1f s, %.1f files/minute\n" "$ours" "$(echo "$count * 60 / $ours" | bc -l)"
printf "cjpeg bisect + butteraugli_main, xargs -P %d: %.1f s, %.1f files/minute\n" "$slots" "$theirs" \
  "$(echo "$count * 60 / $theirs" | bc -l)"
printf "ratio: %.2f x\n" "$(echo "$theirs / $ours" | bc -l)"
