#!/usr/bin/env bash
# scripts/run FILE, called from another folder with a relative FILE, hands the program a name
# that opens that folder's file. Runs a copy of the script in a tree of its own whose set-up,
# build and program are stand-ins: the program reads the file it is given, from the folder it
# was started in.
#   run_script_test.sh SOURCE_DIR
set -euo pipefail
source="$(cd "$1" && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/pelorant-run-XXXXXX")"
trap 'rm -rf "$work"' EXIT

tree="$work/tree"
mkdir -p "$tree/scripts" "$tree/build/bin" "$work/photos"
cp "$source/scripts/run" "$tree/scripts/run"
printf '#!/bin/sh\nexit 0\n' >"$tree/scripts/setup"
printf '#!/bin/sh\nexit 0\n' >"$tree/scripts/build"
printf '#!/bin/sh\ncat -- "$1"\n' >"$tree/build/bin/pelorant"
chmod +x "$tree/scripts/"* "$tree/build/bin/pelorant"
echo "the photo in the caller's folder" >"$work/photos/Storm.jpg"
echo "a file of the same name in the tree" >"$tree/Storm.jpg"

# {folder called from, FILE, what the program must read}
cases=(
  "$work/photos|Storm.jpg|the photo in the caller's folder"
  "$work|photos/Storm.jpg|the photo in the caller's folder"
  "$work/photos|$work/photos/Storm.jpg|the photo in the caller's folder"
)
failures=0
for case in "${cases[@]}"; do
  IFS='|' read -r folder file want <<<"$case"
  got="$(cd "$folder" && "$tree/scripts/run" "$file" 2>&1)" || true
  if [ "$got" = "$want" ]; then
    echo "ok   from $folder: scripts/run $file"
  else
    echo "FAIL from $folder: scripts/run $file read '$got', expected '$want'"
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] && echo "PASS"
exit $((failures > 0))
