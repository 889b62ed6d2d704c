#!/usr/bin/env bash
# Runs a command on a virtual X display of its own, with a window manager:
# scripts/own-display.sh COMMAND... Tests that show windows, take focus or move
# the pointer run this way so that no other test's windows come between.
set -uo pipefail
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkfifo "$tmp/displayfd"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$tmp/displayfd" >/dev/null 2>&1 &
xvfb=$!
read -r -t 30 num <"$tmp/displayfd" || { echo "own-display: Xvfb did not start" >&2; kill "$xvfb" 2>/dev/null; exit 1; }
export DISPLAY=":${num}"
openbox >/dev/null 2>&1 &
wm=$!
# Wait until the window manager has announced itself.
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
  sleep 0.05
done
"$@"
rc=$?
kill "$wm" "$xvfb" 2>/dev/null
wait "$wm" "$xvfb" 2>/dev/null
exit $rc
