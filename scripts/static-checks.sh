#!/usr/bin/env bash
# What the compiler and clang-tidy can check without running anything:
#  1. a clang build of the libraries with -Wthread-safety, warnings as errors,
#     so that every GUARDED_BY / REQUIRES / EXCLUDES in the code holds;
#  2. with "naming": the naming rules of .clang-tidy over src/media and
#     src/platform/linux.
# No tests and no programs are built. Uses build/clang-checks.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/clang-checks
jobs="${JOBS:-$(nproc)}"

launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE= \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_CXX_FLAGS="-Wthread-safety" \
    -DQUILLORA_TESTS=OFF -DQUILLORA_BENCH=OFF "${launcher[@]}" >/dev/null

echo "-- thread-safety analysis (clang -Wthread-safety -Werror)"
cmake --build "$build" --parallel "$jobs" --target \
    quillora_base quillora_protocol quillora_net quillora_media quillora_codec \
    quillora_sender quillora_platform quillora_backend quillora_photo quillora_app \
    quillora_cast_cli quillora_receiver_lib

if [ "${1:-}" != naming ]; then
    exit 0
fi
echo "-- naming (clang-tidy) over src/media and src/platform/linux"
report=$(mktemp)
trap 'rm -f "$report"' EXIT
status=0
run-clang-tidy -p "$build" -j "$jobs" -quiet "/src/(media|platform/linux)/" \
    >"$report" 2>&1 || status=$?
# Diagnostics as "file:line:col: error: text [check]", colours removed.
findings=$(sed 's/\x1b\[[0-9;]*m//g' "$report" | grep -E '^[^ ]+:[0-9]+:[0-9]+: error: ' | sort -u || true)
if [ -n "$findings" ]; then
    echo "$findings"
    exit 1
fi
if [ "$status" -ne 0 ] && ! grep -q 'error: ' "$report"; then
    cat "$report"  # clang-tidy failed without a diagnostic
    exit "$status"
fi
