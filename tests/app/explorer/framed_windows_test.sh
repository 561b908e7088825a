#!/usr/bin/env bash
# The extra windows' tests on a real X server with a window manager: there the frame is known only
# once the window manager has framed a window, after it was placed.
#   framed_windows_test.sh APP_TESTS SOURCE_DIR SIZE
# Exits 77 (skipped) when Xvfb or openbox is missing. Everything it starts is ended on the way out.
set -euo pipefail
program="$1"
source="$(cd "$2" && pwd)"
size="$3"
for tool in Xvfb openbox; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/setup installs it): skipping"; exit 77; }
done
work="$(mktemp -d "${TMPDIR:-/tmp}/pelorant-framed-XXXXXX")"
. "$source/scripts/xvfb.sh"
XVFB_PID=""
WM_PID=""
cleanup() {
  [ -n "$WM_PID" ] && stop_process "$WM_PID"
  [ -n "$XVFB_PID" ] && stop_process "$XVFB_PID"
  rm -rf "$work"
}
trap cleanup EXIT
start_xvfb "$work" "$size"
# A configuration of its own: the user's openbox settings play no part.
HOME="$work" openbox --sm-disable >"$work/openbox.log" 2>&1 &
WM_PID=$!
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' || { cat "$work/openbox.log"; exit 1; }
QT_QPA_PLATFORM=xcb XDG_CURRENT_DESKTOP=openbox "$program" --gtest_filter='*ExtraWindowFits*:DesktopKeys.*:*CloseKeys*'
