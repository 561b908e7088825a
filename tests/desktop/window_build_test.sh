#!/usr/bin/env bash
# What scripts/run builds before the window can open (scripts/build DIR --target pelorant, on a
# build folder configured as scripts/build configures it) is the program and the analysis's
# butteraugli worker, and no other program: no test program or benchmark stands between a fresh
# machine and the window. Read from the commands Ninja runs for that target on a fresh configure.
#   window_build_test.sh SOURCE_DIR
set -euo pipefail
source="$(cd "$1" && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/pelorant-windowbuild-XXXXXX")"
trap 'rm -rf "$work"' EXIT
grep -q -- '--target pelorant' "$source/scripts/run" || { echo "FAIL: scripts/run does not build the pelorant target alone"; exit 1; }
cmake -S "$source" -B "$work/build" -G Ninja >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; echo "FAIL: the configure failed"; exit 1; }
plan="$(ninja -C "$work/build" -t commands pelorant)"
programs="$(printf '%s\n' "$plan" | grep -o -E ' -o bin/[^ ]+' | sed 's| -o bin/||' | sort -u)"
echo "programs linked: $(echo $programs)"
failures=0
for program in $programs; do
  case "$program" in pelorant|pelorant-butteraugli) ;;
    *) echo "FAIL: the window's build links $program"; failures=$((failures + 1)) ;; esac
done
grep -q -x pelorant <<<"$programs" || { echo "FAIL: the window's build does not link pelorant"; failures=$((failures + 1)); }
if [ -n "$(find "$work/build" -name 'pelorant-butteraugli*' -path '*CMakeFiles*' -print -quit)" ]; then
  grep -q -x pelorant-butteraugli <<<"$programs" ||
    { echo "FAIL: the window's build leaves out the butteraugli worker"; failures=$((failures + 1)); }
fi
echo "commands: $(printf '%s\n' "$plan" | wc -l) for the window, $(ninja -C "$work/build" -t commands | wc -l) for everything"
[ "$failures" -eq 0 ] && echo "PASS"
exit $((failures > 0))
