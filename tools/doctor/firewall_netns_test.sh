#!/usr/bin/env bash
# Proves the doctor's nftables advice on a small network of two machines,
# each a network namespace of its own, joined only by a veth pair:
#
#   workstation  ws0 10.88.1.1/24 (and lan1 10.88.2.1/24, a bridge without
#                ports: a second network), 255.255.255.255 routed out of ws0
#   server host  srv0 10.88.1.2/24, running the demo server
#
# There is no default route anywhere, and nothing touches the machine's own
# network. With an nftables input chain whose policy is drop, discovery from
# the workstation finds nothing; the doctor, run there, suggests a rule; once
# that rule is added with nft, discovery finds the server and the doctor says
# that the rule is in place. A reply from another source port, or from a
# network outside the rule's prefixes, is still dropped, while with no rules
# at all the same reply gets through.
#   tools/doctor/firewall_netns_test.sh BUILD_DIR
# A cross build's doctor and discover_once run under the emulator that
# VORN_EMULATOR names (words separated by spaces), and the demo server is then
# VORN_DEMO_SERVER, a program of this machine.
# Exit status: 0 passed, 1 failed, 77 skipped (not root, or a tool missing).
set -euo pipefail

build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
root=$(cd "$(dirname "$0")/../.." && pwd)
server=${VORN_DEMO_SERVER:-$build/vorn-demo-server}
read -r -a emulator <<<"${VORN_EMULATOR:-}"
doctor=$build/vorn-viewer-doctor
discover=$build/bench/discover_once

netns_id() { stat -L -c %i /proc/self/ns/net; }

# --- Into the workstation's namespace ----------------------------------------
if [ "${VORN_WORKSTATION:-}" != 1 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "SKIPPED: two network namespaces joined by a veth pair need root"
    exit 77
  fi
  export PATH=$PATH:/usr/sbin:/sbin
  for tool in ip nft unshare nsenter; do
    if ! command -v "$tool" >/dev/null; then
      echo "SKIPPED: missing $tool (scripts/deps.sh test installs it)"
      exit 77
    fi
  done
  for file in "$server" "$doctor" "$discover"; do
    [ -x "$file" ] || { echo "FAIL: $file is missing (build everything first)"; exit 1; }
  done
  if ! unshare -n true 2>/dev/null; then
    echo "SKIPPED: no network namespace can be made here"
    exit 77
  fi
  exec env VORN_WORKSTATION=1 VORN_OUTER_NETNS="$(netns_id)" unshare -n -- "$BASH" "$self" "$build"
fi
# The rule sets below are flushed and replaced: never in the machine's own
# network namespace, nor in the one that this script left.
if [ -z "${VORN_OUTER_NETNS:-}" ] || [ "$(netns_id)" = "$VORN_OUTER_NETNS" ] ||
  [ "$(netns_id)" = "$(stat -L -c %i /proc/1/ns/net 2>/dev/null)" ]; then
  echo "FAIL: not in a network namespace of its own; nothing is run"
  exit 1
fi

. "$root/scripts/lib/demo_server.sh"
work=$(mktemp -d)
holder=
cleanup() {
  stop_demo_server
  if [ -n "$holder" ]; then
    kill "$holder" 2>/dev/null || true
    wait "$holder" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  exit 1
}

# --- The server host: a namespace held by a sleeping process -----------------
unshare -n sleep 600 &
holder=$!
for _ in $(seq 100); do
  [ "$(stat -L -c %i "/proc/$holder/ns/net" 2>/dev/null)" != "$(netns_id)" ] && break
  sleep 0.05
done
[ "$(stat -L -c %i "/proc/$holder/ns/net")" != "$(netns_id)" ] ||
  fail "the server host's namespace was not made"
on_server() { nsenter -t "$holder" -n -- "$@"; }

# --- The network -------------------------------------------------------------
ip link set lo up
ip link add ws0 type veth peer name srv0 netns "$holder"
ip addr add 10.88.1.1/24 dev ws0
ip link set ws0 up
ip route add 255.255.255.255/32 dev ws0
ip link add lan1 type bridge 2>/dev/null || ip link add lan1 type veth peer name lan1p
ip addr add 10.88.2.1/24 dev lan1
ip link set lan1 up
on_server ip link set lo up
on_server ip addr add 10.88.1.2/24 dev srv0
on_server ip link set srv0 up
if ip route show default | grep -q . || on_server ip route show default | grep -q .; then
  fail "a namespace has a default route; nothing is run"
fi

start_demo_server nsenter "$work/server.log" -t "$holder" -n -- "$server" --bind 0.0.0.0 --port 0 ||
  fail "the demo server did not start"
port=$demo_server_port
echo "demo server on the server host: port $port"

# --- Checks ------------------------------------------------------------------
# Discovery from the workstation, with a wait of one second; prints what it
# found, or "-".
discover() {
  local line
  line=$("${emulator[@]}" "$discover" 1000 || true)
  echo "${line%% *}"
}
expect_found() {
  local found
  found=$(discover)
  [ "$found" = "$1" ] || fail "$2: discovery found '$found', not $1"
  echo "ok: $2: found $found"
}
expect_nothing() {
  local found
  found=$(discover)
  [ "$found" = - ] || fail "$1: discovery found '$found', not nothing"
  echo "ok: $1: nothing found"
}
# The doctor, run on the workstation with no settings of its own.
run_doctor() {
  mkdir -p "$work/app" "$work/home" "$work/config"
  : >"$work/app/vorn-viewer"
  env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$work/home" XDG_CONFIG_HOME="$work/config" \
    "${emulator[@]}" "$doctor" --launcher "$work/app/vorn-viewer" >"$work/report" || true
}
report_has() {
  grep -qF -- "$1" "$work/report" || { cat "$work/report"; fail "the report lacks: $1"; }
}

dropping_input() {
  nft -f - <<'EOF'
flush ruleset
table inet filter {
  chain input {
    type filter hook input priority filter; policy drop;
    ct state established,related accept
    iif "lo" accept
  }
}
EOF
}

expect_found "http://10.88.1.2:$port" "no firewall"
dropping_input
expect_nothing "input policy drop"

run_doctor
echo "--- the doctor's report before the rule"
cat "$work/report"
echo "---"
report_has "nftables: chuỗi inet filter input lọc gói đến (mặc định: drop)"
rule=$(sed -n 's/^  sudo \(nft insert rule .*\)$/\1/p' "$work/report")
[ -n "$rule" ] || { cat "$work/report"; fail "the doctor suggested no nft rule"; }
expected="nft insert rule inet filter input ip saddr { 10.88.1.0/24, 10.88.2.0/24 } udp sport 8201 udp dport $(tr -s '\t ' - </proc/sys/net/ipv4/ip_local_port_range) accept"
[ "$rule" = "$expected" ] || fail "the suggested rule is '$rule', not '$expected'"
echo "ok: the doctor suggests: $rule"
# Run the way a shell runs the line that the user copies.
read -ra words <<<"$rule"
"${words[@]}"
expect_found "http://10.88.1.2:$port" "with the suggested rule"

run_doctor
# nft lists the two adjacent prefixes merged: { 10.88.1.0-10.88.2.255 }.
report_has "    đã có quy tắc cho phép phản hồi dò tìm: ip saddr { 10.88.1.0-10.88.2.255 } udp sport 8201"
report_has "Không cần thêm quy tắc nào trên máy này."
report_has "Trình khởi chạy sẽ tìm thấy http://10.88.1.2:$port qua dò tìm"
grep -q "sudo nft insert" "$work/report" && fail "the doctor still suggests a rule"
echo "ok: the doctor says that the rule is in place"
echo "--- the doctor's report with the rule in place"
cat "$work/report"
echo "---"
ruleset=$(nft list ruleset)

# A reply from another source port: the server host rewrites 8201 to 8202.
on_server nft -f - <<'EOF'
table ip rewrite {
  chain postrouting {
    type nat hook postrouting priority srcnat; policy accept;
    udp sport 8201 snat to 10.88.1.2:8202
  }
}
EOF
expect_nothing "reply from source port 8202, with the rule"
nft flush ruleset
expect_found "http://10.88.1.2:$port" "reply from source port 8202, no firewall"
on_server nft flush ruleset

# A reply from a network outside the rule's prefixes: the server host moves
# to 10.88.9.2/24, still on the same wire.
on_server ip addr del 10.88.1.2/24 dev srv0
on_server ip addr add 10.88.9.2/24 dev srv0
on_server ip route add 10.88.1.0/24 dev srv0
ip route add 10.88.9.0/24 dev ws0
nft -f - <<<"$ruleset"
expect_nothing "reply from 10.88.9.2, with the rule"
nft flush ruleset
expect_found "http://10.88.9.2:$port" "reply from 10.88.9.2, no firewall"

echo "PASS"
