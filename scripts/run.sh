#!/usr/bin/env bash
# Builds the launcher and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh build
cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)" --target vorn-viewer
echo "Built build/release/vorn-viewer"
