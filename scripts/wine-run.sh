#!/usr/bin/env bash
# Runs a Windows test program under Wine with a private prefix in the build
# folder, no debugger and no desktop integration, so that a crash ends the
# program at once instead of waiting in winedbg. CTest uses it as the
# cross-compiling emulator; scripts/test.sh windows keeps one wineserver alive
# for the whole run and stops it at the end.
set -euo pipefail
program="$1"
shift
build_dir="$(cd "$(dirname "$program")" && pwd)"
while [ "$build_dir" != / ] && [ ! -f "$build_dir/CMakeCache.txt" ]; do
    build_dir="$(dirname "$build_dir")"
done
export WINEPREFIX="${WINEPREFIX:-$build_dir/wine/prefix}"
export HOME="${WINE_HOME:-$build_dir/wine/home}"
mkdir -p "$WINEPREFIX" "$HOME"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d"
# Wine draws nothing for console programs; no display is needed.
unset DISPLAY WAYLAND_DISPLAY
exec wine "$program" "$@"
