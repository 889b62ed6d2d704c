#!/usr/bin/env bash
# Runs a command on a virtual X display of its own, with a window manager:
# scripts/own-display.sh COMMAND...  The X server picks a free display number
# itself; the server and the window manager end with the command, whose exit
# status this returns (also when this script is interrupted). Tests that show
# windows run this way so that no other test's windows come between, and
# run.sh starts the recorder this way when no display is set.
set -uo pipefail
# Listing a test program's cases (CTest does so before each run) shows no
# window: no display is started for it.
for arg in "$@"; do
  [ "$arg" = --gtest_list_tests ] && exec "$@"
done
# Each step is logged to stderr with the time, so a run killed at its time
# limit shows where it was.
say() { printf 'own-display %s: %s\n' "$(date +%H:%M:%S.%3N)" "$*" >&2; }
tmp=$(mktemp -d)
helpers=()
cleanup() {
  [ -n "${cmd:-}" ] && say "stopping the command" && kill "$cmd" 2>/dev/null
  say "stopping the display"
  [ ${#helpers[@]} -gt 0 ] && kill "${helpers[@]}" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$tmp"
  say "display stopped"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
# Servers started at the same moment can race for one display number, and
# the loser exits; a server can also fail its start under load (its keyboard
# map not compiled in time). Either way: start again, up to three times,
# saying why. The window manager can fail to connect to a server that has
# only just come up: it is started again while the server lives.
start_server() {
  rm -f "$tmp/displayfd"
  mkfifo "$tmp/displayfd"
  say "starting Xvfb (attempt $attempt)"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$tmp/displayfd" >/dev/null 2>"$tmp/xvfb.log" &
  xvfb=$!
  helpers+=("$xvfb")
  num=
  if read -r -t 30 num <"$tmp/displayfd" && [ -n "$num" ]; then return 0; fi
  num=
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
  say "Xvfb did not start: $(tail -n 3 "$tmp/xvfb.log" | tr '\n' ' ')"
  return 1
}
# Waits until the window manager has announced itself, for 60 s at most; each
# look is bounded too, as an X server that stops reading leaves xprop waiting
# for good. Fails at once when the server has gone.
wait_for_wm() {
  local look=0 starts=1 deadline=$((SECONDS + 60))
  say "display $DISPLAY up; starting openbox"
  openbox >"$tmp/openbox.log" 2>&1 &
  wm=$!
  helpers+=("$wm")
  while [ "$SECONDS" -lt "$deadline" ]; do
    look=$((look + 1))
    if timeout 5 xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; then
      say "window manager seen (look $look)"
      return 0
    fi
    if ! kill -0 "$xvfb" 2>/dev/null; then
      say "Xvfb ended: $(tail -n 3 "$tmp/xvfb.log" | tr '\n' ' ')"
      return 1
    fi
    if ! kill -0 "$wm" 2>/dev/null && [ "$starts" -lt 5 ]; then
      starts=$((starts + 1))
      say "openbox ended ($(tr '\n' ' ' <"$tmp/openbox.log")); starting it again"
      openbox >"$tmp/openbox.log" 2>&1 &
      wm=$!
      helpers+=("$wm")
    fi
    sleep 0.05
  done
  say "no window manager seen"
  return 0
}
num=
for attempt in 1 2 3; do
  start_server || continue
  export DISPLAY=":${num}"
  wait_for_wm && break
  kill "$wm" 2>/dev/null
  num=
done
[ -n "$num" ] || { echo "own-display: no display could be started" >&2; exit 1; }
# In the background so that a signal to this script is handled at once; with
# this script's input and the interrupt signals' default handling.
{ : <&0; } 2>/dev/null || exec </dev/null
say "running ${1:-}"
( trap - INT QUIT; exec "$@" ) <&0 &
cmd=$!
wait "$cmd"
rc=$?
cmd=
say "${1:-} ended ($rc)"
exit $rc
