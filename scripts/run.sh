#!/usr/bin/env bash
# Sets up (scripts/setup.sh), builds and runs Quillora's main job: casting this
# machine's screen and sound to a receiver.
#
#   scripts/run.sh                  on a desktop (DISPLAY set): opens
#                                   the window, with a local quillora-receiver listed in it;
#                                   one click on Start casting casts, closing the window ends
#   scripts/run.sh                  without a display: casts with quillora-cast to a local
#                                   quillora-receiver that records what it receives, and
#                                   draws the window's pages into PNG files
#   scripts/run.sh HOST[:PORT]      cast with quillora-cast to that receiver instead
#   scripts/run.sh --duration N     cast with quillora-cast, stop after N seconds (also
#                                   QUILLORA_DURATION=N); otherwise it runs until Ctrl-C
#   scripts/run.sh --headless       cast with quillora-cast even on a desktop
#
# Works on a machine without a screen or sound: when DISPLAY is unset it starts
# Xvfb with a moving test picture, and when no PulseAudio server answers it
# starts a private one whose null sink plays a 440 Hz tone. Everything it starts
# is stopped again when it ends.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { sed -n '2,21s/^# \{0,1\}//p' "$0"; }

duration="${QUILLORA_DURATION:-}"
target=""
headless=0
while (($#)); do
    case "$1" in
        --duration)
            [ $# -ge 2 ] || { usage >&2; exit 2; }
            duration="$2"
            shift 2
            ;;
        --headless)
            headless=1
            shift
            ;;
        -h | --help)
            usage
            exit 0
            ;;
        -*)
            usage >&2
            exit 2
            ;;
        *)
            [ -z "$target" ] || { usage >&2; exit 2; }
            target="$1"
            shift
            ;;
    esac
done

# The window when there is a desktop to show it on and nothing asks for the
# command-line sender.
window=0
if [ -n "${DISPLAY:-}" ] && [ -z "$target" ] && [ -z "$duration" ] && ((!headless)); then
    window=1
fi

bash scripts/setup.sh release
build="$PWD/build/release"
cast_bin="$build/src/app/cast_cli/quillora-cast"
receiver_bin="$build/tools/receiver/quillora-receiver"
quillora_bin="$build/src/ui/quillora"

export HOME="${HOME:-/root}"
data_dir="${XDG_DATA_HOME:-$HOME/.local/share}/Quillora"
mkdir -p "$data_dir/recordings"
work="$(mktemp -d /tmp/quillora-run-XXXXXX)"

# Helpers run in their own sessions, so that Ctrl-C reaches only quillora-cast,
# which stops the cast cleanly (STOP to the receiver) before anything else ends.
helpers=()
cleanup() {
    local index
    for ((index = ${#helpers[@]} - 1; index >= 0; index--)); do
        kill "${helpers[index]}" 2>/dev/null || true
        wait "${helpers[index]}" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

if ((!window)); then
    # What the window looks like, without a display: every page in both languages.
    images="$build/ui-images"
    rm -rf "$images"
    if "$quillora_bin" --render-ui "$images" >"$work/render.log" 2>&1; then
        echo "Drew the window's pages into $images"
    else
        echo "Drawing the window's pages failed (see below); $images holds what was drawn" >&2
        cat "$work/render.log" >&2
    fi
fi

# Waits up to $2 seconds until file $1 is not empty.
wait_for_file() {
    local tries=$(($2 * 10))
    while [ ! -s "$1" ] && ((tries-- > 0)); do
        sleep 0.1
    done
    [ -s "$1" ]
}

made_display=0
if [ -z "${DISPLAY:-}" ]; then
    setsid Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp -noreset +extension RANDR \
        3>"$work/display" >"$work/xvfb.log" 2>&1 &
    helpers+=($!)
    wait_for_file "$work/display" 10 || { echo "Xvfb did not start:" >&2; cat "$work/xvfb.log" >&2; exit 1; }
    export DISPLAY=":$(head -n1 "$work/display")"
    made_display=1
    echo "Started a virtual display $DISPLAY (1280x720)"
fi

made_sound=0
if ! timeout 5 pactl info >/dev/null 2>&1; then
    mkdir -p "$work/pulse"
    setsid env HOME="$work/pulse" XDG_RUNTIME_DIR="$work/pulse" \
        pulseaudio --daemonize=no -n --exit-idle-time=-1 --use-pid-file=false --disable-shm=true \
        --load="module-null-sink sink_name=quillora_null" \
        --load="module-native-protocol-unix auth-anonymous=1 socket=$work/pulse/native" \
        >"$work/pulse.log" 2>&1 &
    helpers+=($!)
    export PULSE_SERVER="unix:$work/pulse/native"
    tries=100
    until pactl info >/dev/null 2>&1 || ((tries-- == 0)); do sleep 0.1; done
    pactl info >/dev/null 2>&1 || { echo "PulseAudio did not start:" >&2; cat "$work/pulse.log" >&2; exit 1; }
    made_sound=1
    echo "Started a private PulseAudio server with a null sink"
fi

# Something to see and hear on what this script made; the user's own screen and
# speakers are left alone.
if ((made_display || made_sound)); then
    video="nullsrc=s=16x16"
    ((made_display)) && video="testsrc2=s=1280x720:r=30"
    audio="anullsrc=r=48000:cl=stereo"
    ((made_sound)) && audio="sine=f=440:r=48000,volume=0.5"
    display_flags=(-fs)
    ((made_display)) || display_flags=(-nodisp)
    setsid env SDL_AUDIODRIVER=pulseaudio ffplay -hide_banner -loglevel error "${display_flags[@]}" \
        -f lavfi "$video[out0];$audio[out1]" >"$work/ffplay.log" 2>&1 </dev/null &
    helpers+=($!)
fi

recording=""
receiver_pid=""
if [ -z "$target" ]; then
    recording="$data_dir/recordings/cast-$(date +%Y%m%d-%H%M%S).mkv"
    # Discovery answers too in the window's case: the window asks the hosts of
    # its history, and broadcasts never reach an address on the loopback.
    discovery_port=0
    ((!window)) || discovery_port=48200
    setsid "$receiver_bin" --bind 127.0.0.1 --discovery-port "$discovery_port" \
        --state-dir "$data_dir/local-receiver" \
        --name "Local receiver" --record "$recording" --events "$work/receiver.jsonl" --no-status \
        >"$work/receiver.log" 2>&1 </dev/null &
    receiver_pid=$!
    helpers+=("$receiver_pid")
    if ! wait_for_file "$work/receiver.jsonl" 20; then
        echo "quillora-receiver did not start (ports 48210-48212 on 127.0.0.1 busy?):" >&2
        cat "$work/receiver.log" >&2
        exit 1
    fi
    target="127.0.0.1"
    echo "Started a local receiver on 127.0.0.1, recording to $recording"
fi

status=0
if ((window)); then
    # The window gets a data folder of this run whose history holds the local
    # receiver, so its first discovery pass lists it; the user's own history,
    # preferences and pinned receivers are left as they are.
    window_data="$work/window-data"
    mkdir -p "$window_data/Quillora"
    printf 'Local receiver\t127.0.0.1\t48210\t0\t%s\r\n' "$(date '+%Y-%m-%d %H:%M')" \
        >"$window_data/Quillora/legacy-history.tsv"
    echo "Opening the Quillora window: \"Local receiver\" is listed; Start casting casts to it."
    echo "Close the window (or Ctrl-C) to end."
    XDG_DATA_HOME="$window_data" "$quillora_bin" || status=$?
else
    cast_args=(cast "$target")
    [ -z "$duration" ] || cast_args+=(--duration "$duration")
    echo "Casting to $target$([ -n "$duration" ] && echo " for $duration s" || echo "; Ctrl-C stops")"
    "$cast_bin" "${cast_args[@]}" || status=$?
fi

if [ -n "$receiver_pid" ]; then
    # SIGTERM makes the receiver finish the recording before it exits.
    kill "$receiver_pid" 2>/dev/null || true
    wait "$receiver_pid" 2>/dev/null || true
    echo
    if [ -s "$recording" ]; then
        echo "Recording: $recording"
        ffprobe -v error -count_packets -show_entries \
            stream=codec_type,codec_name,profile,width,height,sample_rate,channels,nb_read_packets \
            -of compact=p=0 "$recording" || true
        # The receiver keeps the sender's clock, so the span is end minus start.
        ffprobe -v error -show_entries format=start_time,duration -of csv=p=0 "$recording" |
            awk -F, '{ printf "%.1f s from the first to the last packet\n", $2 - $1 }' || true
    else
        echo "The receiver recorded nothing; its log:"
        cat "$work/receiver.log"
    fi
fi
exit "$status"
