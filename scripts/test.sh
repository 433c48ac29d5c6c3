#!/usr/bin/env bash
# Sets up (scripts/setup.sh), builds and runs the whole test suite.
# Usage: scripts/test.sh [preset]   (release by default; asan, tsan and windows
# work too)
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-release}"
bash scripts/setup.sh "$preset"
case "$preset" in
    # The Windows edition's tests run under Wine: one wineserver for the whole
    # run, in the build folder's private prefix (scripts/wine-run.sh).
    windows)
        export WINEPREFIX="$PWD/build/windows/wine/prefix"
        mkdir -p "$WINEPREFIX"
        wineserver -p
        WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" \
            wine wineboot --init
        status=0
        ctest --preset windows -j2 --timeout 600 || status=$?
        wineserver -k || true
        exit "$status"
        ;;
    # ThreadSanitizer needs a narrow address layout; run without ASLR.
    tsan) exec setarch "$(uname -m)" -R ctest --preset "$preset" -j2 --timeout 600 ;;
    *) exec ctest --preset "$preset" -j2 --timeout 600 ;;
esac
