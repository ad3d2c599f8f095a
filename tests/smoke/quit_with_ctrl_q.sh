#!/usr/bin/env bash
# Starts the real program under a virtual X server, waits for its main window,
# presses Ctrl+Q and expects the program to end with status 0.
# Usage: quit_with_ctrl_q.sh PATH_TO_ORVELLE. Exit 77 (skipped) without Xvfb tools.
set -u
app=${1:?usage: $0 PATH_TO_ORVELLE}
for tool in xvfb-run xdotool; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

if [ -z "${ORVELLE_SMOKE_INSIDE_X:-}" ]; then
    export ORVELLE_SMOKE_INSIDE_X=1
    exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$app"
fi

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
for _ in $(seq 1 120); do
    window=$(xdotool search --onlyvisible --name '^Orvelle - Keldran$' 2>/dev/null | head -n 1)
    [ -n "$window" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.25
done
if [ -z "$window" ]; then
    echo "FAIL: no window titled 'Orvelle - Keldran' appeared"
    kill "$pid" 2>/dev/null
    wait "$pid"
    exit 1
fi

# On a loaded machine the window can be mapped before it takes keys: press
# again while it is still there.
for _ in $(seq 1 10); do
    xdotool windowfocus --sync "$window" 2>/dev/null
    xdotool key --clearmodifiers ctrl+q
    for _ in $(seq 1 12); do
        kill -0 "$pid" 2>/dev/null || break 2
        sleep 0.25
    done
done
if kill -0 "$pid" 2>/dev/null; then
    echo "FAIL: Ctrl+Q did not close the window"
    kill "$pid"
    wait "$pid"
    exit 1
fi
wait "$pid"
status=$?
echo "orvelle exited with status $status"
[ "$status" -eq 0 ]
