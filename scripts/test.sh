#!/usr/bin/env bash
# Sets up (scripts/setup.sh), builds and runs the whole test suite.
# Usage: scripts/test.sh [preset]   (release by default; asan and tsan work too)
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-release}"
bash scripts/setup.sh "$preset"
case "$preset" in
    # ThreadSanitizer needs a narrow address layout; run without ASLR.
    tsan) exec setarch "$(uname -m)" -R ctest --preset "$preset" -j2 --timeout 600 ;;
    *) exec ctest --preset "$preset" -j2 --timeout 600 ;;
esac
