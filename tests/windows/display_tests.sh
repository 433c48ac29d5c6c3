#!/usr/bin/env bash
# The Windows capture and input tests on an X server of their own, which Wine draws on:
# a 640 x 480 Xvfb with a white window (xev, which also logs what reaches it) at
# (100, 80), 200 x 120, and a red one (xmessage) at (360, 240), 160 x 100.
#   display_tests.sh MEDIA_TESTS_EXE INPUT_PROBE_EXE
# runs the GoogleTest suite (capture and monitor list), then drives reverse input through
# the probe and checks that the pointer lands where xdotool says and that the probe's
# window receives the clicks, the wheel and the keys.
# Runs alone (RUN_SERIAL): Wine's desktop process must be started by a program that has
# the display, not by a test of the shared Wine server that has none.
set -euo pipefail
tests_exe="$1"
probe_exe="$2"

work="$(mktemp -d)"
pids=()
cleanup() {
    local index
    if declare -F stop_wine >/dev/null; then
        stop_wine
    fi
    for ((index = ${#pids[@]} - 1; index >= 0; index--)); do  # the X server last
        kill "${pids[index]}" 2>/dev/null || true
        wait "${pids[index]}" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAILED: $* (display ${DISPLAY:-none})" >&2
    tail -5 "$work/xvfb.log" >&2
    exit 1
}

# Runs the command until it succeeds, for up to 90 s (a loaded machine can take long
# to start Wine's first window).
wait_for() {
    local deadline=$((SECONDS + 90))
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.05
    done
}

Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
wait_for test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -1 "$work/display")"
stdbuf -oL xev -bw 0 -geometry 200x120+100+80 >"$work/xev.log" 2>&1 &
pids+=($!)
xmessage -bw 0 -geometry 160x100+360+240 -xrm '*background: red' -xrm '*foreground: red' \
    -xrm '*borderColor: red' -xrm '*borderWidth: 0' ' ' >/dev/null 2>&1 &
pids+=($!)
viewable() { xwininfo -name "$1" 2>/dev/null | grep -q IsViewable; }
wait_for viewable "Event Tester" || fail "the xev window did not appear"
wait_for viewable xmessage || fail "the xmessage window did not appear"

# The Wine set-up of scripts/wine-run.sh, with the display.
build_dir="$(cd "$(dirname "$tests_exe")" && pwd)"
while [ "$build_dir" != / ] && [ ! -f "$build_dir/CMakeCache.txt" ]; do
    build_dir="$(dirname "$build_dir")"
done
export WINEPREFIX="${WINEPREFIX:-$build_dir/wine/prefix}"
export HOME="${WINE_HOME:-$build_dir/wine/home}"
mkdir -p "$WINEPREFIX" "$HOME"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d"
# A desktop process left by an earlier program of this prefix (started without a display,
# on the null driver's 1024 x 768 screen) would serve these programs too: end every Wine
# process of the prefix first. The test runs alone, so no other test uses them; the next
# Wine program starts a server again.
stop_wine() {
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
}
stop_wine

wine "$tests_exe"

# Reverse input through the probe.
coproc PROBE { exec wine "$probe_exe"; }
pids+=("$PROBE_PID")
ask() {
    echo "$1" >&"${PROBE[1]}"
    IFS= read -r -t 60 reply <&"${PROBE[0]}" || fail "the probe did not answer '$1'"
    reply="${reply%$'\r'}"
}
ask monitor
[ "$reply" = "0 0 640 480" ] || fail "the probe's monitor is '$reply'"

pointer_at() { [ "$(xdotool getmouselocation | cut -d' ' -f1-2)" = "x:$1 y:$2" ]; }
# x y on the 0..65535 scale, then the pixel the X server must report. Wine rounds the
# absolute coordinates where Windows truncates them; the positions inside the screen are
# chosen where both give the same pixel. Wine warps the X pointer only when its own idea
# of the position changes, and it does not know where other X clients left the pointer:
# the first move goes where no program has put it.
while read -r x y px py; do
    ask "inject 2 0 $x $y 0"
    wait_for pointer_at "$px" "$py" ||
        fail "move to $x,$y: the pointer is at $(xdotool getmouselocation), not $px,$py"
done <<'MOVES'
65535 65535 639 479
0 0 0 0
65535 0 639 0
0 65535 0 479
16400 49180 160 360
MOVES

# Clicks, the wheel and keys at (120, 360), which is (100, 100) in the target window.
ask "target 20 260 300 200"
collected=""
collect_until() {
    local expected="$1"
    ask events
    [ "$reply" = none ] || collected="${collected:+$collected }$reply"
    [ "$collected" = "$expected" ]
}
# The pointer is put there first and seen there: Wine may still be handling the X
# server's report of the previous position, which would otherwise place the first click.
ask "inject 2 0 12300 49180 0"
wait_for pointer_at 120 360 || fail "the pointer did not reach 120,360 before the clicks"
for event in "1 0" "3 0" "1 2" "4 0"; do
    ask "inject $event 12300 49180 0"
done
ask "inject 6 0 12300 49180 -2"
wait_for collect_until "ldown@100,100 lup@100,100 rdown@100,100 rup@100,100 wheel-240@100,100" ||
    fail "the target window received '$collected'"
pointer_at 120 360 || fail "the pointer is at $(xdotool getmouselocation) after the clicks"

collected=""
for event in "7 0 37" "7 0 65" "8 0 65" "7 0 16"; do
    ask "inject $event 0 0"
done
ask release
wait_for collect_until "keydown37x keydown65 keyup65 keydown16 keyup16 keyup37x" ||
    fail "the keys seen were '$collected'"
echo "reverse input: moves, clicks, wheel and keys arrived"
probe_pid="$PROBE_PID"
exec {PROBE[1]}>&-  # end of input: the probe ends
wait "$probe_pid"
# The desktop process drawing on this display must not outlive it: later programs of the
# prefix would find it.
stop_wine
