#!/usr/bin/env bash
# Sets up (scripts/setup.sh), builds and runs Quillora's main job: casting.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh release
echo "The casting program is not built yet."
