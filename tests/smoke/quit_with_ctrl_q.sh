#!/usr/bin/env bash
# Starts the real program on a virtual X server of its own, waits for its main
# window, presses Ctrl+Q and expects the program to end with status 0.
# Usage: quit_with_ctrl_q.sh PATH_TO_ORVELLE. Exit 77 (skipped) without Xvfb tools.
# Every wait is bounded, each xdotool call by a timeout of its own, so that a
# loaded machine makes the test slower, never stuck.
set -u
app=${1:?usage: $0 PATH_TO_ORVELLE}
for tool in Xvfb xdotool timeout; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

source "$(dirname "$0")/virtual_display.sh"
start_virtual_display
"$app" &
pid=$!

window=
deadline=$((SECONDS + 60))
while [ "$SECONDS" -lt "$deadline" ]; do
    window=$(visible_window "$pid" '^Orvelle - Keldran$')
    [ -n "$window" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.25
done
[ -n "$window" ] || fail "no window titled 'Orvelle - Keldran' appeared"

# The window can be mapped before it takes keys: press again while it is
# still there.
deadline=$((SECONDS + 40))
while [ "$SECONDS" -lt "$deadline" ]; do
    timeout 5 xdotool windowfocus --sync "$window" 2>/dev/null
    timeout 5 xdotool key --clearmodifiers ctrl+q
    for _ in $(seq 1 12); do
        kill -0 "$pid" 2>/dev/null || break 2
        sleep 0.25
    done
done
kill -0 "$pid" 2>/dev/null && fail "Ctrl+Q did not close the window"
wait "$pid"
status=$?
pid=
echo "orvelle exited with status $status"
[ "$status" -eq 0 ]
