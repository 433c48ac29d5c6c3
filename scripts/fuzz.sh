#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for SECONDS (default 10)
# starting from its seed corpus in fuzz/corpus/<target>. A crash fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-10}"
bash scripts/setup.sh fuzz quillora_fuzzers
shopt -s nullglob
ran=0
for target in build/fuzz/fuzz/*/fuzz_*; do
    [ -x "$target" ] || continue
    name=$(basename "$target")
    work=$(mktemp -d)
    [ -d "fuzz/corpus/$name" ] && cp -r "fuzz/corpus/$name/." "$work/"
    if ! "$target" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$work/" "$work" >"$work.log" 2>&1; then
        tail -n 60 "$work.log"
        echo "$name: FAILED (artifacts in $work)"
        exit 1
    fi
    echo "$name: $(grep -m1 -o 'stat::number_of_executed_units: [0-9]*' "$work.log" || echo 'no stats'), no crash"
    rm -rf "$work" "$work.log"
    ran=$((ran + 1))
done
echo "fuzz targets run: $ran"
