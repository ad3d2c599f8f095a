# Sourced by the smoke tests: a temporary folder $work, fail, and a virtual X
# server of their own for the real program, with the environment a sanitizer
# build needs there.
#   start_virtual_display  sets DISPLAY (fails the test when Xvfb does not start)
# On exit the program ($pid, when set), every process in $helpers and the
# server are stopped, and $work is removed.
work=$(mktemp -d)
pid=
helpers=()
server=
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    local helper
    for helper in "${helpers[@]}"; do kill "$helper" 2>/dev/null && wait "$helper" 2>/dev/null; done
    [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}

start_virtual_display() {
    # The server takes a free display number itself and names it on fd 3: runs
    # side by side never share a server, so the window found is this run's own.
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    server=$!
    local deadline=$((SECONDS + 20))
    while [ "$SECONDS" -lt "$deadline" ]; do
        [ -s "$work/display" ] && break
        kill -0 "$server" 2>/dev/null || break
        sleep 0.1
    done
    [ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
    export DISPLAY=:$(tr -d '\n' <"$work/display")

    export QT_QPA_PLATFORM=xcb
    # A sanitizer build reports leaks at exit; the system libraries' own stay suppressed.
    local root
    root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
    export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/scripts/lsan.supp:print_suppressions=0}
    # libxkbcommon-x11 hands strndup a keymap name that is not NUL-terminated
    # within its buffer (it relies on the length bound); the strict string check
    # reports that system library at connection set-up, so it is off for this run.
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}strict_string_checks=0"
}

# The first visible window of process $1 titled by the pattern $2, or nothing.
visible_window() {
    timeout 5 xdotool search --all --onlyvisible --pid "$1" --name "$2" 2>/dev/null | head -n 1
}
