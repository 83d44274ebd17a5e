#!/usr/bin/env bash
# The cost of the doctor's firewall section on rule sets as large as ban
# tools keep: the time and peak memory of one judgement (bench/firewall_once)
# for a set of non-adjacent addresses and for rules of one host each, at two
# sizes each, with the ratio of the times against the ratio of the sizes
# (a cost that grows with the size times a logarithm keeps the time ratio
# near the size ratio; one that grows with its square, near its square);
# and for the set of 100,000 followed by 1,000 to 4,000 rules that each
# accept a port from the whole network, whose time stays near the set's
# alone when each such rule costs a lookup, not a pass over the set.
# Then the same through the real nft: a set of 80,000 addresses loaded with
# `nft -f` in a network namespace of its own (as root: unshare -n), listed by
# nft and judged.
#
# usage: bench/firewall.sh [BUILD_DIR]
#   BUILD_DIR  a build with bench/firewall_once (default build/release)
# It is a measurement, not a test; each figure is one run.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
once=$build/bench/firewall_once
[ -x "$once" ] || { echo "bench/firewall.sh: $once is missing (cmake --build --preset release)" >&2; exit 1; }

# CASE COUNT [host]: "seconds peak_kib verdict", or why not.
measure() {
  local line
  if line=$(timeout 600 "$once" "$@" 2>&1); then
    read -r verdict seconds peak <<<"$line"
    echo "$seconds $peak $verdict"
  else
    echo "- - failed($?): ${line:0:80}"
  fi
}

printf '%-22s %10s %10s  %s\n' case seconds "peak KiB" verdict
declare -A took
for spec in "set 20000" "set 80000" "set 100000" "rules 10000" "rules 20000" \
            "set 100000 host" "rules 20000 host" "wide 1000" "wide 2000" "wide 4000"; do
  read -r seconds peak verdict <<<"$(measure $spec)"
  took[$spec]=$seconds
  printf '%-22s %10s %10s  %s\n' "$spec" "$seconds" "$peak" "$verdict"
done
ratio() {  # BIG SMALL: the ratio of their times
  awk -v a="${took[$1]}" -v b="${took[$2]}" 'BEGIN { if (a == "-" || b == "-" || b == 0) print "-"; else printf "%.1f", a / b }'
}
echo "time ratio, set 80000 / set 20000 (sizes 4x): $(ratio "set 80000" "set 20000")"
echo "time ratio, rules 20000 / rules 10000 (sizes 2x): $(ratio "rules 20000" "rules 10000")"
echo "time ratio, wide 2000 (set 100000 and 2,000 wide rules) / set 100000 (size 1.02x): $(ratio "wide 2000" "set 100000")"
echo "time ratio, wide 4000 / wide 1000: $(ratio "wide 4000" "wide 1000")"

# Through the real nft, in a network namespace of its own: nothing of this
# machine's own rule set is touched.
nft_bin=$(PATH=$PATH:/usr/sbin:/sbin command -v nft || true)
if [ "$(id -u)" -ne 0 ] || [ -z "$nft_bin" ]; then
  echo "through nft: skipped (needs root and nft)"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
{
  echo 'table inet filter {'
  echo '  set banned {'
  echo '    type ipv4_addr'
  printf '    elements = { '
  awk 'BEGIN { for (i = 0; i < 80000; i++) { n = 167837696 + 2 * i + 1;
    printf "%s%d.%d.%d.%d", (i ? ", " : ""), int(n / 16777216), int(n / 65536) % 256, int(n / 256) % 256, n % 256 } }'
  echo ' }'
  echo '  }'
  echo '  chain input {'
  echo '    type filter hook input priority 0; policy accept;'
  echo '    ip saddr @banned drop'
  echo '  }'
  echo '}'
} >"$work/rules.nft"
unshare -n -- "$BASH" -c '
  set -e
  "$1" -f "$2"
  start=$(date +%s.%N)
  "$1" -j list ruleset >/dev/null
  end=$(date +%s.%N)
  echo "through nft: nft -j list ruleset alone: $(awk -v a="$start" -v b="$end" "BEGIN { printf \"%.3f\", b - a }") s"
  for judged in network host; do
    line=$(PATH=$(dirname "$1"):/usr/bin:/bin "$3" nft $([ $judged = host ] && echo host))
    read -r verdict seconds peak <<<"$line"
    echo "through nft: set 80000 ($judged): $seconds s, $peak KiB, $verdict"
  done' _ "$nft_bin" "$work/rules.nft" "$once"
