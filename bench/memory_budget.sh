#!/usr/bin/env bash
# What the analysis really holds, for the memory budget of analysis/budget.cpp: the whole command
# `pelorant --analyse --threads T FILE` on pictures of two sizes and two thread counts, its peak
# resident size and the peak of its butteraugli workers together, sampled every 20 ms from /proc
# (the program's VmHWM at its end, the workers' summed VmRSS while they run: their shared
# libraries' pages are counted once per worker, so a little more than they cost). The budget's
# figures come from these: a pixel's bytes whatever the threads from the program's peak on the
# fewer threads, a pixel's bytes for each further thread from the difference between the thread
# counts, and a worker's bytes from the workers' peak over their count.
#
#   bench/memory_budget.sh build/bin/pelorant PHOTO.jpg [THREADS_FEW THREADS_MANY]
#
# The small picture is PHOTO itself; the large one is PHOTO tiled 2 x 3 (djpeg, cjpeg -quality 90).
set -euo pipefail
program="$1"
photo="$2"
few="${3:-2}"
many="${4:-8}"
work="$(mktemp -d "${TMPDIR:-/tmp}/pelorant-budget-XXXXXX")"
trap 'rm -rf "$work"' EXIT

djpeg -pnm "$photo" >"$work/small.ppm"
python3 - "$work/small.ppm" "$work/large.ppm" <<'TILE'
import sys
data = open(sys.argv[1], 'rb').read()
# A binary PPM's header: P6, width, height, maximum, then one byte of white space.
fields, at = [], 0
while len(fields) < 4:
    while data[at:at + 1].isspace():
        at += 1
    start = at
    while not data[at:at + 1].isspace():
        at += 1
    fields.append(data[start:at])
at += 1
width, height = int(fields[1]), int(fields[2])
row = width * 3
with open(sys.argv[2], 'wb') as out:
    out.write(b'P6\n%d %d\n255\n' % (width * 2, height * 3))
    for _ in range(3):
        for y in range(height):
            line = data[at + y * row:at + (y + 1) * row]
            out.write(line + line)
TILE
cjpeg -quality 90 "$work/small.ppm" >"$work/small.jpg"
cjpeg -quality 90 "$work/large.ppm" >"$work/large.jpg"
rm -f "$work/small.ppm" "$work/large.ppm"

# The resident kilobytes of a process, 0 once it has gone.
rss() { awk '/^VmRSS:/ { print $2; found = 1 } END { if (!found) print 0 }' "/proc/$1/status" 2>/dev/null || echo 0; }

# Runs the analysis; prints its pixels, threads, the program's peak MiB, the workers' peak MiB and
# the most workers seen at once.
measure() {
  local file="$1" threads="$2"
  local pixels
  pixels="$(set +o pipefail; djpeg -pnm "$file" | head -c 64 | awk 'NR == 2 { print $1 * $2; exit }')"
  "$program" --analyse --threads "$threads" "$file" >/dev/null 2>"$work/err.txt" &
  local pid=$! workersPeak=0 countPeak=0 programPeak=0
  while kill -0 "$pid" 2>/dev/null; do
    local sum=0 count=0
    for child in $(pgrep -P "$pid" 2>/dev/null || true); do
      sum=$((sum + $(rss "$child")))
      count=$((count + 1))
    done
    [ "$sum" -gt "$workersPeak" ] && workersPeak="$sum"
    [ "$count" -gt "$countPeak" ] && countPeak="$count"
    local hwm
    hwm="$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || echo 0)"
    [ "${hwm:-0}" -gt "$programPeak" ] && programPeak="$hwm"
    sleep 0.02
  done
  wait "$pid" || { echo "the analysis of $file failed: $(cat "$work/err.txt")" >&2; exit 1; }
  echo "$pixels $threads $((programPeak / 1024)) $((workersPeak / 1024)) $countPeak"
}

printf '%12s %8s %12s %12s %8s\n' pixels threads program_MiB workers_MiB workers
results=()
for file in small large; do
  for threads in "$few" "$many"; do
    line="$(measure "$work/$file.jpg" "$threads")"
    results+=("$line")
    read -r p t a w c <<<"$line"
    printf '%12s %8s %12s %12s %8s\n' "$p" "$t" "$a" "$w" "$c"
  done
done
# The figures: for the large picture, the program's bytes a pixel on the fewer threads less what
# each of them adds, and what each further thread adds a pixel; a worker's MiB over every run.
printf '%s\n' "${results[@]}" | awk -v few="$few" -v many="$many" '
  { pixels[NR] = $1; program[NR] = $3 * 1048576; workers[NR] = $4; count[NR] = $5 }
  END {
    perThread = (program[4] - program[3]) / ((many - few) * pixels[3])
    printf "a pixel whatever the threads: %.1f bytes\n", program[3] / pixels[3] - few * perThread
    printf "a pixel for each thread: %.1f bytes\n", perThread
    worst = 0
    for (i = 1; i <= 4; ++i) if (count[i] > 0 && workers[i] / count[i] > worst) worst = workers[i] / count[i]
    printf "a worker at most: %.0f MiB\n", worst
  }'
