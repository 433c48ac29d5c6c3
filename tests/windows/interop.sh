#!/usr/bin/env bash
# quillora-cast.exe under Wine against the native Linux quillora-receiver on
# 127.0.15.11, over Schannel TLS with first-use pinning:
#   discover finds the receiver with its fingerprint; a document arrives byte
#   for byte; a 3000x2000 photo stored on its side (EXIF orientation 6) arrives
#   upright as 1280x1920; a cast connects over the pinned link and then fails
#   for want of a video encoder, leaving the receiver's link closed; once the
#   receiver's certificate changes, sending is refused with the fingerprint
#   mismatch.
# Usage: interop.sh RECEIVER CAST_EXE WORK_DIR
set -euo pipefail
receiver="$1"
cast_exe="$2"
work="$3"
host=127.0.15.11
here="$(cd "$(dirname "$0")" && pwd)"
wine_run="$here/../../scripts/wine-run.sh"

if [ ! -x "$receiver" ]; then
    echo "no Linux receiver at $receiver (build the release preset first)" >&2
    exit 1
fi
rm -rf "$work"
mkdir -p "$work"
receiver_pid=""
stop_receiver() {
    if [ -n "$receiver_pid" ]; then
        kill "$receiver_pid" 2>/dev/null || true
        wait "$receiver_pid" 2>/dev/null || true
        receiver_pid=""
    fi
}
# The cast step starts Wine's desktop process (on the null driver, there being no
# display), which keeps the prefix's Wine server alive for good, and with it this
# test's output when that server was started here: end every Wine process of the
# prefix on the way out. The test runs alone (RUN_SERIAL), so no other test uses them.
build_dir="$(cd "$(dirname "$cast_exe")" && pwd)"
while [ "$build_dir" != / ] && [ ! -f "$build_dir/CMakeCache.txt" ]; do
    build_dir="$(dirname "$build_dir")"
done
wine_prefix="${WINEPREFIX:-$build_dir/wine/prefix}"
stop_wine() {
    WINEPREFIX="$wine_prefix" wineserver -k 2>/dev/null || true
    WINEPREFIX="$wine_prefix" wineserver -w 2>/dev/null || true
}
finish() {
    stop_receiver
    stop_wine
}
trap finish EXIT

start_receiver() {
    "$receiver" --bind "$host" --name "Interop Receiver" --state-dir "$work/state" \
        --inbox "$work/inbox" --events "$work/events.jsonl" --no-status \
        2>>"$work/receiver.log" &
    receiver_pid=$!
    for _ in $(seq 200); do
        (exec 3<>"/dev/tcp/$host/48212") 2>/dev/null && return 0
        kill -0 "$receiver_pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "the receiver did not start:" >&2
    cat "$work/receiver.log" >&2
    exit 1
}

cast() {
    bash "$wine_run" "$cast_exe" "$@"
}

# A path the Windows program can open: Wine maps / to drive Z:.
windows_path() {
    printf 'Z:%s' "${1//\//\\}"
}

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# A pin left by an earlier run in the shared Wine prefix would be a foreign one.
cast forget "$host" >/dev/null

start_receiver
fingerprint="$("$receiver" --state-dir "$work/state" --print-fingerprint)"

echo "== discover"
cast discover "$host" >"$work/discover.out" || fail "discover exited $?"
cat "$work/discover.out"
grep -F "Interop Receiver" "$work/discover.out" | grep -F "$host" | grep -qF "$fingerprint" ||
    fail "discover did not list $host with its fingerprint $fingerprint"

echo "== send-document"
head -c 300000 /dev/urandom >"$work/report.pdf"
cast send-document "$host" "$(windows_path "$work/report.pdf")" | tee "$work/document.out" ||
    fail "send-document exited $?"
received="$(find "$work/inbox" -type f -name '*.pdf' | head -n 1)"
[ -n "$received" ] || fail "no document in the inbox"
cmp "$work/report.pdf" "$received" || fail "the document arrived changed"

echo "== send-photo"
python3 "$here/oriented_photo.py" make "$work/holiday.jpg"
cast send-photo "$host" "$(windows_path "$work/holiday.jpg")" | tee "$work/photo.out" ||
    fail "send-photo exited $?"
photo="$(find "$work/inbox" -type f -name '*.jpg' | head -n 1)"
[ -n "$photo" ] || fail "no photo in the inbox"
python3 "$here/oriented_photo.py" check "$photo" || fail "the photo is not upright at 1280x1920"

echo "== cast"
status=0
cast cast "$host" >"$work/cast.out" 2>&1 || status=$?
cat "$work/cast.out"
[ "$status" -eq 1 ] || fail "cast exited $status, not 1"
grep -qxF "status Error: Unable to start casting: casting needs a video encoder, which the Windows edition does not have yet" \
    <(sed -e 's/^\[[^]]*\] //' -e 's/\r$//' "$work/cast.out") ||
    fail "the cast did not fail for want of an encoder"
# The cast link was opened over TLS and closed again (the program has ended,
# so the receiver has seen the close or sees it at once).
python3 - "$work/events.jsonl" <<'CHECK' || fail "the receiver did not see the cast link open and close"
import json, sys, time
for _ in range(100):
    events = [json.loads(line) for line in open(sys.argv[1]) if line.strip()]
    links = {e["conn"] for e in events
             if e["event"] == "connection" and e.get("listener") == "tls-cast"}
    closed = {e.get("conn") for e in events if e["event"] == "closed"}
    if links and links <= closed:
        sys.exit(0)
    time.sleep(0.1)
sys.exit(1)
CHECK

echo "== changed certificate"
stop_receiver
rm -rf "$work/state"
start_receiver
status=0
cast send-document "$host" "$(windows_path "$work/report.pdf")" >"$work/changed.out" 2>&1 ||
    status=$?
cat "$work/changed.out"
[ "$status" -ne 0 ] || fail "a changed certificate was accepted"
grep -q "certificate fingerprint mismatch: expected $fingerprint got" "$work/changed.out" ||
    fail "no fingerprint mismatch reported"
[ -z "$(find "$work/inbox" -type f -newer "$work/changed.out" -print -quit)" ] ||
    fail "a document arrived despite the mismatch"
echo "PASS"
