#!/usr/bin/env bash
# Starts the real program under a window manager (openbox) on a virtual X
# server and watches its splash until the main window appears: each of the
# three start-up messages must reach the screen, the first included, which a
# window manager's late mapping used to hide.
# Usage: splash_under_window_manager.sh PATH_TO_ORVELLE. Exit 77 (skipped)
# without the tools. Every wait is bounded.
set -u
app=${1:?usage: $0 PATH_TO_ORVELLE}
for tool in Xvfb xdotool xprop openbox import identify timeout; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
source "$(dirname "$0")/virtual_display.sh"
start_virtual_display

HOME=$work openbox --sm-disable >"$work/openbox.log" 2>&1 &
helpers+=($!)
deadline=$((SECONDS + 20))
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
    [ "$SECONDS" -lt "$deadline" ] || fail "openbox did not start: $(cat "$work/openbox.log")"
    sleep 0.1
done

"$app" >"$work/app.log" 2>&1 &
pid=$!

# The splash is the program's 800 x 600 window. Its lower band, where the
# messages are drawn, is captured as often as the tools allow (a few
# hundredths of a second a frame, against 0.3 s a message) until the main
# window is there; the frames are compared afterwards.
splash=
main=
frames=0
deadline=$((SECONDS + 60))
while [ "$SECONDS" -lt "$deadline" ] && kill -0 "$pid" 2>/dev/null; do
    main=$(visible_window "$pid" '^Orvelle - Keldran$')
    [ -n "$main" ] && break
    if [ -z "$splash" ]; then
        for window in $(timeout 5 xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
            timeout 5 xdotool getwindowgeometry "$window" 2>/dev/null | grep -q 'Geometry: 800x600' && splash=$window
        done
        continue
    fi
    timeout 2 import -silent -window "$splash" -crop 800x140+0+460 +repage "$work/frame-$(printf %04d $frames).png" 2>/dev/null &&
        frames=$((frames + 1))
done
[ -n "$splash" ] || fail "no splash window appeared"
[ -n "$main" ] || fail "the main window did not appear: $(cat "$work/app.log")"

# A frame before anything was painted is one flat colour; each painted message
# gives a band of its own. Three different painted bands, one per message.
shown=()
for frame in "$work"/frame-*.png; do
    read -r hash deviation < <(identify -format '%# %[fx:standard_deviation]\n' "$frame")
    [ "$deviation" = 0 ] && continue
    [ "${#shown[@]}" -gt 0 ] && [ "${shown[-1]}" = "$hash" ] && continue
    shown+=("$hash")
done
distinct=$(printf '%s\n' "${shown[@]}" | sort -u | wc -l)
echo "$frames frames of the splash, $distinct different messages shown"
[ "$distinct" -eq 3 ] || fail "expected the three messages on screen, saw $distinct different bands in $frames frames"
