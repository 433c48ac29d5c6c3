#!/bin/bash
# Runs a command inside a private headless Wayland desktop: a session bus, sway with the
# headless backend (one output, HEADLESS-1, 1280x720 unless --resolution says
# otherwise), PipeWire with WirePlumber and its PulseAudio server, and xdg-desktop-portal
# with the wlr backend choosing HEADLESS-1 by itself. Everything, the command included, runs as an unprivileged user (sway refuses
# root), in a fresh folder that is removed afterwards.
#
#   wayland_stack.sh [--unpatched-portal] [--shim PATH] [--resolution WxH] COMMAND [ARGS...]
#
# --shim names the library preloaded into the portal backend (see shm_format_shim.c);
# --unpatched-portal runs the backend without it. The command sees WAYLAND_DISPLAY,
# SWAYSOCK, XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS, PULSE_SERVER and
# QUILLORA_STACK_DIR (the folder, writable). The exit status is the command's; 125
# when the stack itself could not be started (the reason goes to standard error).
set -u

STACK_USER_ID=65534
WAIT_SECONDS=${QUILLORA_STACK_WAIT_SECONDS:-30}

shim=""
patched=1
resolution=1280x720
while [ $# -gt 0 ]; do
    case "$1" in
    --unpatched-portal) patched=0; shift ;;
    --shim) shim="$2"; shift 2 ;;
    --resolution) resolution="$2"; shift 2 ;;
    *) break ;;
    esac
done
if [ $# -eq 0 ] || ! [[ "$resolution" =~ ^[0-9]+x[0-9]+$ ]]; then
    echo "usage: $0 [--unpatched-portal] [--shim PATH] [--resolution WxH] COMMAND [ARGS...]" >&2
    exit 125
fi

fail() {
    echo "wayland stack: $*" >&2
    exit 125
}

if [ "$(id -u)" -eq 0 ]; then
    # Root: make the folder, hand it to the unprivileged user and run again as that user.
    # The whole desktop and the command run as that user: what they need must be
    # reachable by it (a build under /root, mode 0700, is not).
    command_path=""
    [[ "$1" == */* ]] && command_path="$1"
    for needed in "$0" ${command_path:+"$command_path"} ${shim:+"$shim"}; do
        if ! setpriv --reuid="$STACK_USER_ID" --regid="$STACK_USER_ID" --clear-groups \
            test -r "$needed"; then
            fail "user $STACK_USER_ID cannot read $needed; build where every user can read"
        fi
    done
    dir=$(mktemp -d /tmp/quillora-wayland.XXXXXX) || fail "mktemp failed"
    chown "$STACK_USER_ID:$STACK_USER_ID" "$dir"
    args=()
    [ "$patched" -eq 0 ] && args+=(--unpatched-portal)
    [ -n "$shim" ] && args+=(--shim "$shim")
    args+=(--resolution "$resolution")
    QUILLORA_STACK_DIR="$dir" setpriv --reuid="$STACK_USER_ID" --regid="$STACK_USER_ID" \
        --clear-groups --inh-caps=-all "$0" "${args[@]}" "$@"
    status=$?
    rm -rf "$dir"
    exit "$status"
fi

dir=${QUILLORA_STACK_DIR:-}
owned_dir=0
if [ -z "$dir" ]; then
    dir=$(mktemp -d /tmp/quillora-wayland.XXXXXX) || fail "mktemp failed"
    owned_dir=1
fi

pids=()
cleanup() {
    local pid
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null
    done
    [ "$owned_dir" -eq 1 ] && rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Waits until the condition command succeeds, or fails the stack with `what`.
wait_for() {
    local what="$1"
    shift
    local deadline=$((SECONDS + WAIT_SECONDS))
    until "$@" >/dev/null 2>&1; do
        [ $SECONDS -ge $deadline ] && fail "$what did not come up within ${WAIT_SECONDS} s (logs in $dir/logs)"
        sleep 0.05
    done
}

# Starts a program in the background with its log in the logs folder.
start() {
    local name="$1"
    shift
    "$@" >"$dir/logs/$name.log" 2>&1 &
    pids+=($!)
}

export HOME="$dir/home"
export XDG_RUNTIME_DIR="$dir/runtime"
export XDG_CONFIG_HOME="$dir/config"
export XDG_DATA_HOME="$dir/data"
export XDG_STATE_HOME="$dir/state"
export XDG_CACHE_HOME="$dir/cache"
export QUILLORA_STACK_DIR="$dir"
mkdir -p "$HOME" "$XDG_CONFIG_HOME/sway" "$XDG_CONFIG_HOME/xdg-desktop-portal-wlr" \
    "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$XDG_CACHE_HOME" "$dir/logs" || fail "cannot make folders"
mkdir -m 0700 "$XDG_RUNTIME_DIR" || fail "cannot make the runtime folder"
unset DISPLAY WAYLAND_DISPLAY SWAYSOCK PULSE_SERVER DBUS_SESSION_BUS_ADDRESS XDG_SESSION_TYPE
export XDG_CURRENT_DESKTOP=sway
export XDG_SESSION_DESKTOP=sway

# The session bus, which also activates the permission store the portal keeps its
# restore data in.
start dbus dbus-daemon --session --nofork --address="unix:path=$XDG_RUNTIME_DIR/bus"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
wait_for "the session bus" dbus-send --session --dest=org.freedesktop.DBus --print-reply \
    /org/freedesktop/DBus org.freedesktop.DBus.GetId

# sway, headless, drawing in software; it writes its socket names once it is up.
cat >"$XDG_CONFIG_HOME/sway/config" <<CONFIG
output HEADLESS-1 resolution $resolution bg #000000 solid_color
exec printf '%s\n%s\n' "\$WAYLAND_DISPLAY" "\$SWAYSOCK" > "$dir/sway.ready.tmp" && mv "$dir/sway.ready.tmp" "$dir/sway.ready"
CONFIG
WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
    start sway sway -c "$XDG_CONFIG_HOME/sway/config"
wait_for "sway" test -s "$dir/sway.ready"
{
    read -r WAYLAND_DISPLAY
    read -r SWAYSOCK
} <"$dir/sway.ready"
export WAYLAND_DISPLAY SWAYSOCK
export XDG_SESSION_TYPE=wayland

start pipewire pipewire
wait_for "pipewire" test -S "$XDG_RUNTIME_DIR/pipewire-0"
# Without real-time priority on two busy cores, PipeWire's graph misses cycles at small
# quanta and fills them with silence, which chops any tone a test plays. A large fixed
# quantum (43 ms) keeps the sound whole.
wait_for "pipewire's settings" pw-metadata -n settings 0 clock.force-quantum 2048
start wireplumber wireplumber
start pipewire-pulse pipewire-pulse
export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"
wait_for "pipewire-pulse" test -S "$XDG_RUNTIME_DIR/pulse/native"

# The portal backend picks the headless output by itself: nobody is there to choose.
cat >"$XDG_CONFIG_HOME/xdg-desktop-portal-wlr/config" <<CONFIG
[screencast]
chooser_type=none
output_name=HEADLESS-1
CONFIG
if [ "$patched" -eq 1 ]; then
    [ -n "$shim" ] && [ -r "$shim" ] || fail "no readable shim library given (--shim PATH)"
    LD_PRELOAD="$shim" start portal-wlr /usr/libexec/xdg-desktop-portal-wlr \
        -c "$XDG_CONFIG_HOME/xdg-desktop-portal-wlr/config"
else
    start portal-wlr /usr/libexec/xdg-desktop-portal-wlr \
        -c "$XDG_CONFIG_HOME/xdg-desktop-portal-wlr/config"
fi
wait_for "xdg-desktop-portal-wlr" gdbus wait --session --timeout 1 \
    org.freedesktop.impl.portal.desktop.wlr
start portal /usr/libexec/xdg-desktop-portal
wait_for "xdg-desktop-portal" gdbus wait --session --timeout 1 org.freedesktop.portal.Desktop

"$@"
