#!/usr/bin/env bash
# The TLS receivers the Windows transport tests talk to, on the Linux side:
# `tls_servers.sh start DIR` makes a self-signed certificate, writes its
# fingerprint (unpadded base64url SHA-256 of the DER) to DIR/fingerprint, and
# starts two `openssl s_server`s on 127.0.15.1: 48411 answers each line
# reversed, 48412 asks for a client certificate. `tls_servers.sh stop DIR`
# ends them.
set -euo pipefail
action="$1"
dir="$2"
case "$action" in
start)
    mkdir -p "$dir"
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=receiver \
        -keyout "$dir/key.pem" -out "$dir/cert.pem" 2>/dev/null
    openssl x509 -in "$dir/cert.pem" -outform der | openssl dgst -sha256 -binary |
        basenc --base64url | tr -d '=\n' >"$dir/fingerprint"
    common=(-cert "$dir/cert.pem" -key "$dir/key.pem" -tls1_2 -quiet)
    openssl s_server -accept 127.0.15.1:48411 "${common[@]}" -rev </dev/null >"$dir/rev.log" 2>&1 &
    echo $! >"$dir/rev.pid"
    openssl s_server -accept 127.0.15.1:48412 "${common[@]}" -Verify 1 </dev/null >"$dir/verify.log" 2>&1 &
    echo $! >"$dir/verify.pid"
    # Ready when both accept connections.
    for port in 48411 48412; do
        for _ in $(seq 100); do
            (exec 3<>/dev/tcp/127.0.15.1/$port) 2>/dev/null && break
            sleep 0.1
        done
    done
    ;;
stop)
    for name in rev verify; do
        [ -f "$dir/$name.pid" ] && kill "$(cat "$dir/$name.pid")" 2>/dev/null || true
    done
    ;;
esac
