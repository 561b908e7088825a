#!/usr/bin/env bash
# The README's commands run as they are written. Every command of its code blocks (a line, after
# an optional "$ ", that starts with pelorant, scripts/, bench/, cmake, ls or xvfb-run, its "\"
# continuations joined and its "# ..." remark dropped; a synopsis, with its "[--option]", is no
# command) is run here unless it is named below with the reason it is not: it opens the window,
# builds or installs for minutes, or needs other machines. So a command added to the README is
# run as soon as it is there.
# Each is run by bash in a folder of its own holding what the README's examples name (photo.jpg,
# testorig.jpg, p00.jpg, a photos/ folder with a PNG among the JPEG files, build/ as this build),
# with this build's program first on PATH as "pelorant", HOME a fresh folder, no display; it must
# end with status 0. A command that names the shared corpus is run only where it is present.
#   readme_commands_test.sh PROGRAM BUILD_DIR SOURCE_DIR
set -uo pipefail
program="$1"
build="$(cd "$2" && pwd)"
source="$(cd "$3" && pwd)"
for tool in convert; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/setup"; exit 1; }
done
work="$(mktemp -d "${TMPDIR:-/tmp}/pelorant-readme-XXXXXX")"
trap 'rm -rf "$work"' EXIT

# {the start of a command :: why it is not run here}
notRun=(
  "pelorant photo.jpg :: opens the window"
  "scripts/run :: builds and opens the window"
  "scripts/test :: builds and runs every test, twice"
  "scripts/package :: builds the packages (the package tests do) and installs one"
  "scripts/build :: builds a whole build folder"
  "scripts/fuzz :: builds the fuzz targets"
  "scripts/screenshot :: opens the windows under Xvfb"
  "xvfb-run :: opens the window"
  "ls photos/*.jpg | parallel --sshlogin 8/host1,8/host2 :: needs the hosts host1 and host2 (a compress test runs the recipe on this machine)"
)

commands="$(awk '
  /^    [^ ]/ || (joining && /^    /) {
    line = $0; sub(/^    /, "", line)
    if (joining) { sub(/^ +/, "", line); text = text " " line }
    else { text = line; sub(/^\$ /, "", text) }
    joining = sub(/[ ]*\\$/, "", text)
    if (!joining) print text
    next
  }
  { joining = 0 }' "$source/README.md" |
  grep -E '^(pelorant|scripts/|bench/|cmake|ls |xvfb-run)' |
  sed -E 's/[[:space:]]+#[[:space:]].*$//; s/[[:space:]]+$//' |
  grep -v -E '\[--' || true)"
[ -n "$commands" ] || { echo "FAIL: found no command in README.md"; exit 1; }

# The folder the commands run in, with what they name.
folder="$work/here"
mkdir -p "$folder/photos" "$work/home" "$work/bin"
ln -s "$(cd "$(dirname "$program")" && pwd)/$(basename "$program")" "$work/bin/pelorant"
ln -s "$build" "$folder/build"
for name in photo.jpg testorig.jpg p00.jpg photos/testorig.jpg photos/video-001.jpeg; do
  convert -size 67x45 gradient:orange-navy -quality 85 "$folder/$name"
done
convert -size 67x45 gradient:teal-white "$folder/photos/video-001.png"
if [ -d "$source/../shared/testdata" ]; then ln -s "$(cd "$source/../shared" && pwd)" "$work/shared"; fi

failures=0
ran=0
while IFS= read -r command; do
  reason=""
  for entry in "${notRun[@]}"; do
    case "$command" in "${entry%% :: *}"*) reason="${entry#* :: }"; break ;; esac
  done
  if [ -n "$reason" ]; then echo "not run: $command ($reason)"; continue; fi
  case "$command" in *../shared/*)
    [ -e "$work/shared" ] || { echo "not run: $command (../shared/testdata is absent)"; continue; } ;;
  esac
  status=0
  (cd "$folder" && env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work/home" PATH="$work/bin:$PATH" \
     XDG_CACHE_HOME= XDG_CONFIG_HOME= bash -c "$command") >"$work/out" 2>&1 || status=$?
  ran=$((ran + 1))
  if [ "$status" -eq 0 ]; then echo "ok   $command"
  else
    echo "FAIL $command: status $status"; sed 's/^/     /' "$work/out" | tail -n 10
    failures=$((failures + 1))
  fi
done <<<"$commands"
[ "$ran" -gt 0 ] || { echo "FAIL: no README command was run"; failures=$((failures + 1)); }
[ "$failures" -eq 0 ] && echo "PASS"
exit $((failures > 0))
