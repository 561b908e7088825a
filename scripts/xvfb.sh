# An X server of its own for the scripts that show the real window without a screen
# (scripts/screenshot, tests/desktop/installed_program_test.sh). Source it, then:
#   start_xvfb WORK SIZE   starts Xvfb on a free display with a screen of SIZE (e.g. 1280x800),
#                          listening on no network port; sets DISPLAY and XVFB_PID; fails when
#                          it has not started within ten seconds (its log is WORK/xvfb.log)
#   stop_process PID       ends a process that was started here: TERM, then KILL after five seconds
start_xvfb() {
  local work="$1" size="$2"
  # Xvfb picks the display number itself and writes it to fd 3.
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  XVFB_PID=$!
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  if [ ! -s "$work/display" ]; then
    echo "Xvfb did not start:" >&2
    cat "$work/xvfb.log" >&2
    return 1
  fi
  DISPLAY=":$(head -n 1 "$work/display")"
  export DISPLAY
}

stop_process() {
  local pid="$1"
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
