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

work=$(mktemp -d)
pid=
server=
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}

# The server takes a free display number itself and names it on fd 3: runs
# side by side never share a server, so the window found is this run's own.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
server=$!
deadline=$((SECONDS + 20))
while [ "$SECONDS" -lt "$deadline" ]; do
    [ -s "$work/display" ] && break
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=:$(tr -d '\n' <"$work/display")

export QT_QPA_PLATFORM=xcb
# A sanitizer build reports leaks at exit; the system libraries' own stay suppressed.
root=$(cd "$(dirname "$0")/../.." && pwd)
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/scripts/lsan.supp:print_suppressions=0}
# libxkbcommon-x11 hands strndup a keymap name that is not NUL-terminated
# within its buffer (it relies on the length bound); the strict string check
# reports that system library at connection set-up, so it is off for this run.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}strict_string_checks=0"
"$app" &
pid=$!

window=
deadline=$((SECONDS + 60))
while [ "$SECONDS" -lt "$deadline" ]; do
    window=$(timeout 5 xdotool search --all --onlyvisible --pid "$pid" --name '^Orvelle - Keldran$' 2>/dev/null |
        head -n 1)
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
