#!/usr/bin/env bash
# Builds the launcher and runs every test: README's test command, and CI's.
#   scripts/test.sh [PRESET...]      (by default: release asan fuzz arm64)
# Four builds, each with its own CTest run:
#   release  the launcher and its test suite, warnings as errors;
#   asan     the same suite under AddressSanitizer and UndefinedBehaviorSanitizer,
#            but for the journeys in real windows;
#   fuzz     a short run of every libFuzzer target over its seed corpus;
#   arm64    the release build cross-built for arm64, its suite run under
#            qemu's user-mode emulation (it needs build/release, which is
#            built first when release is not among the presets asked for).
# Each build says when it starts and ends, with its number of tests; CTest
# prints each test as it ends. After each run the skipped tests are listed
# with their reasons (scripts/check-skips.sh); under CI=true a skip that
# testing/expected_skips.txt does not expect fails the run. A failed test
# does not stop the later builds: the run goes on, then fails at the end.
# A failed build stops it.
set -euo pipefail
cd "$(dirname "$0")/.."

presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(release asan fuzz arm64)
deps="test"
for preset in "${presets[@]}"; do
  case $preset in
    release | asan | fuzz) ;;
    arm64) deps=arm64 ;;
    *) echo "usage: $0 [release|asan|fuzz|arm64]..." >&2; exit 2 ;;
  esac
done

started=$SECONDS
since() {  # START: the time since START, as 3m07s
  local s=$((SECONDS - $1))
  printf '%dm%02ds' $((s / 60)) $((s % 60))
}

echo "== packages: scripts/deps.sh $deps"
scripts/deps.sh "$deps"
jobs=$(nproc)

build() {  # PRESET
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j"$jobs"
}

# The figures of one CTest run from its output: CTest's "tests passed"
# counts a skipped test as passed; its closing list names the skipped ones.
ctest_figures() {  # OUTPUT
  awk '
    / tests passed, [0-9]+ tests? failed out of [0-9]+$/ { total = $NF; failed = $(NF - 5) }
    /^[[:space:]]+[0-9]+ - .* \(Skipped\)$/ { skipped++ }
    END { printf "%d passed, %d skipped, %d failed", total - failed - skipped, skipped, failed }
  ' "$1"
}

if [[ " ${presets[*]} " == *" arm64 "* && " ${presets[*]} " != *" release "* ]]; then
  echo "== release: building it for the arm64 tests' helpers"
  build release
fi

failed=()
n=0
for preset in "${presets[@]}"; do
  n=$((n + 1))
  begun=$SECONDS
  echo "== $preset ($n of ${#presets[@]}): building with $jobs jobs"
  build "$preset"
  # Counted once built: GoogleTest's tests are listed by the test programs.
  count=$(ctest --preset "$preset" -N | sed -n 's/^Total Tests: //p')
  echo "== $preset: built in $(since "$begun"); running its ${count:-?} tests with $jobs jobs"
  tested=$SECONDS
  output=build/$preset/ctest-output.txt
  ctest --preset "$preset" -j"$jobs" | tee "$output" || failed+=("$preset")
  echo "== $preset: ${count:-?} tests in $(since "$tested"): $(ctest_figures "$output")"
  scripts/check-skips.sh "$preset" "build/$preset" <"$output" || failed+=("$preset (skips)")
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "== FAIL after $(since "$started"): ${failed[*]}"
  exit 1
fi
echo "== every build and test passed, in $(since "$started")"
