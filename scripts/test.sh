#!/usr/bin/env bash
# Builds the launcher and runs every test: README's test command, and CI's.
# Three builds, each with its own CTest run:
#   release  the launcher and its test suite, warnings as errors;
#   asan     the same suite under AddressSanitizer and UndefinedBehaviorSanitizer,
#            but for the journeys in real windows;
#   fuzz     a short run of every libFuzzer target over its seed corpus.
# After each run the skipped tests are listed with their reasons
# (scripts/check-skips.sh); under CI=true a skip that testing/expected_skips.txt
# does not expect fails the run, after all three runs.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh test
jobs=$(nproc)
status=0
for preset in release asan fuzz; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$jobs"
  output=build/$preset/ctest-output.txt
  ctest --preset "$preset" -j"$jobs" | tee "$output"
  scripts/check-skips.sh "$preset" "build/$preset" <"$output" || status=1
done
exit "$status"
