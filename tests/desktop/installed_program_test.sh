#!/usr/bin/env bash
# The package as a user gets it: unpacks the Debian package that package_test.sh built into
# a fresh root, runs the installed program's analysis on a photo (its butteraugli worker too), starts
# the installed program under Xvfb with the photo on its command line, and looks for its window and
# for the preview's scratch file holding that photo's preview.
#   installed_program_test.sh PACKAGE_DIR BUILD_DIR SOURCE_DIR
# Exits 77 (skipped) when the shared corpus is absent. Everything it starts is ended on the way
# out; every wait is bounded.
set -euo pipefail
packages="$(cd "$1" && pwd)"
build="$(cd "$2" && pwd)"
source="$(cd "$3" && pwd)"
photo="$source/../shared/testdata/jpeg/libjpeg-turbo/testorig.jpg"
photoSize="227 149"
if [ ! -f "$photo" ]; then
  echo "../shared/testdata is absent: skipping the installed program's start with a photo"
  exit 77
fi
for tool in dpkg-deb Xvfb xdotool djpeg; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/setup"; exit 1; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/pelorant-install-XXXXXX")"
. "$source/scripts/xvfb.sh"
XVFB_PID=""
program=""
cleanup() {
  [ -n "$program" ] && stop_process "$program"
  [ -n "$XVFB_PID" ] && stop_process "$XVFB_PID"
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; for f in "$work"/*.log; do [ -s "$f" ] && { echo "--- $f"; tail -n 20 "$f"; }; done; exit 1; }

deb=("$packages"/pelorant_*.deb)
[ -f "${deb[0]}" ] || fail "no pelorant_*.deb in $packages"
depends="$(dpkg-deb -f "${deb[0]}" Depends)"
echo "Depends: $depends"
case "$depends" in *libqt6widgets6*) ;; *) fail "the package does not depend on Qt Widgets";; esac
case "$depends" in *libjpeg*) ;; *) fail "the package does not depend on a libjpeg";; esac

echo "== installing into a fresh root"
root="$work/root"
dpkg-deb -x "${deb[0]}" "$root"
for f in usr/bin/pelorant \
         usr/share/applications/org.pelorant.Pelorant.desktop \
         usr/share/metainfo/org.pelorant.Pelorant.metainfo.xml \
         usr/share/icons/hicolor/32x32/apps/org.pelorant.Pelorant.png \
         usr/share/icons/hicolor/256x256/apps/org.pelorant.Pelorant.png; do
  [ -f "$root/$f" ] || fail "the package lacks /$f"
done
# The analysis's butteraugli worker, where the installed program looks for it (a build without
# libjxl's butteraugli API makes none).
if [ -x "$build/bin/pelorant-butteraugli" ]; then
  [ -x "$root/usr/libexec/pelorant/pelorant-butteraugli" ] ||
    fail "the package lacks /usr/libexec/pelorant/pelorant-butteraugli"
fi

echo "== the installed program's analysis, which runs the installed worker"
timeout 300 "$root/usr/bin/pelorant" --analyse "$photo" >"$work/analyse.log" 2>&1 ||
  fail "pelorant --analyse failed on the photo"
grep -q "^Suggested quality" "$work/analyse.log" || fail "pelorant --analyse printed no suggestion"

echo "== starting the installed program under Xvfb"
start_xvfb "$work" 1024x768 || fail "Xvfb did not start"

cache="$work/cache"
env -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb XDG_CACHE_HOME="$cache" XDG_CONFIG_HOME="$work/config" \
  "$root/usr/bin/pelorant" "$photo" >"$work/program.log" 2>&1 &
program=$!

# Generous bounds against hanging, not a speed check.
window=""
preview=""
for _ in $(seq 600); do
  kill -0 "$program" 2>/dev/null || fail "the program ended early"
  [ -n "$window" ] || window="$(xdotool search --onlyvisible --name '(^| - )Pelorant$' 2>/dev/null | head -n 1 || true)"
  if [ -s "$cache/pelorant/temp.jpg" ]; then
    # The preview is the loaded picture compressed at full size: the photo's width and height.
    preview="$(djpeg "$cache/pelorant/temp.jpg" 2>/dev/null | head -c 20 | sed -n 2p || true)"
  fi
  [ -n "$window" ] && [ "$preview" = "$photoSize" ] && break
  sleep 0.1
done
[ -n "$window" ] || fail "no window named Pelorant appeared"
[ "$preview" = "$photoSize" ] || fail "no preview of the $photoSize photo in $cache/pelorant/temp.jpg (got '$preview')"
echo "window $window; preview $cache/pelorant/temp.jpg of $preview pixels"
echo "PASS"
