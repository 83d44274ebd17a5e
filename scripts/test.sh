#!/usr/bin/env bash
# Builds the launcher and runs every test: README's test command, and CI's.
# Three builds, each with its own CTest run:
#   release  the launcher and its test suite, warnings as errors;
#   asan     the same suite under AddressSanitizer and UndefinedBehaviorSanitizer,
#            but for the journeys in real windows;
#   fuzz     a short run of every libFuzzer target over its seed corpus.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh test
jobs=$(nproc)
for preset in release asan fuzz; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$jobs"
  ctest --preset "$preset" -j"$jobs"
done
