#!/usr/bin/env bash
# Says which tests of one CTest run were skipped, and why, and holds them
# against the list of expected skips, testing/expected_skips.txt.
#
# usage: ctest --preset PRESET | tee OUT; scripts/check-skips.sh PRESET BUILD_DIR <OUT
#   PRESET     the preset of the run (release, asan, fuzz, arm64): entries may name it
#   BUILD_DIR  its build folder, whose Testing/Temporary/LastTest.log holds
#              what each test printed, the reason for its skip among it
# Standard input is what ctest printed; its closing list "The following tests
# did not run" names the skipped ones.
#
# Every skipped test is printed with its reason. Under CI=true a skipped test
# that no entry of the list matches fails the check (exit status 1), so that
# a CI run cannot pass while it has quietly run less than it should; outside
# CI a skip stays a skip (exit status 0).
set -euo pipefail

[ $# -eq 2 ] || { echo "usage: $0 PRESET BUILD_DIR <CTEST_OUTPUT" >&2; exit 2; }
preset=$1 build=$2
root=$(cd "$(dirname "$0")/.." && pwd)
list=$root/testing/expected_skips.txt
log=$build/Testing/Temporary/LastTest.log

# The expected skips: "PATTERN<TAB>REASON" lines; PATTERN is a test name or a
# shell pattern, optionally "PRESET:" before it to hold for that preset only.
patterns=() reasons=()
while IFS= read -r line || [ -n "$line" ]; do
  case $line in '' | '#'*) continue ;; esac
  if [[ $line != *$'\t'* ]]; then
    echo "$list: no tab between the test and the reason: $line" >&2
    exit 2
  fi
  patterns+=("${line%%$'\t'*}")
  reasons+=("${line#*$'\t'}")
done <"$list"

# The reason that a test gave for its skip: GoogleTest's message after
# "Skipped", or else the first line of its output that speaks of a skip.
skip_reason() {
  [ -f "$log" ] || return 0
  awk -v name="$1" '
    /^[0-9]+\/[0-9]+ Test: / { line = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", line); block = (line == name); next }
    block && /^Output:$/ { inside = 1; next }
    !inside { next }
    /^<end of output>$/ { inside = 0; block = 0; next }
    /^-+$/ && !seen_rule { seen_rule = 1; next }
    after_mark && NF { print; found = 1; exit }
    /: Skipped$/ { after_mark = 1; next }
    tolower($0) ~ /skip/ && first == "" { first = $0 }
    END { if (!found && first != "") print first }
  ' "$log"
}

# The entry of the list that expects test $1 to skip, as its index.
expected_entry() {
  local i pattern
  for i in "${!patterns[@]}"; do
    pattern=${patterns[$i]}
    if [[ $pattern == *:* ]]; then
      [ "${pattern%%:*}" = "$preset" ] || continue
      pattern=${pattern#*:}
    fi
    # shellcheck disable=SC2053  # the entry is a pattern
    [[ $1 == $pattern ]] && { echo "$i"; return 0; }
  done
  return 1
}

skipped=()
while IFS= read -r line; do
  if [[ $line =~ ^[[:space:]]*[0-9]+\ -\ (.*)\ \(Skipped\)$ ]]; then
    skipped+=("${BASH_REMATCH[1]}")
  fi
done

if [ ${#skipped[@]} -eq 0 ]; then
  echo "Skipped tests ($preset): none"
  exit 0
fi
unexpected=0
echo "Skipped tests ($preset): ${#skipped[@]}"
for name in "${skipped[@]}"; do
  reason=$(skip_reason "$name")
  echo "  $name: ${reason:-(no reason printed)}"
  if entry=$(expected_entry "$name"); then
    echo "    expected: ${reasons[$entry]}"
  else
    echo "    not on testing/expected_skips.txt"
    unexpected=$((unexpected + 1))
  fi
done
if [ "$unexpected" -gt 0 ] && [ "${CI:-}" = true ]; then
  echo "FAIL: $unexpected skipped test(s) not expected to skip (testing/expected_skips.txt)." >&2
  exit 1
fi
exit 0
