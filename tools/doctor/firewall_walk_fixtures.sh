#!/usr/bin/env bash
# Writes the rule sets of firewall_walk_test.cc: each loaded by the real
# nft or iptables in a network namespace of its own, then listed as the
# doctor lists them (nft -j list ruleset, iptables-nft-save, and
# iptables-legacy-save where legacy tables are made), into
# tools/doctor/testdata/firewall/rulesets/NAME.{nft.json,iptables-save,legacy-save}.
#   sudo tools/doctor/firewall_walk_fixtures.sh
# Needs root, unshare, nft and iptables (scripts/deps.sh test).
set -euo pipefail

out=$(cd "$(dirname "$0")" && pwd)/testdata/firewall/rulesets
[ "$(id -u)" -eq 0 ] || { echo "$0 needs root" >&2; exit 2; }
mkdir -p "$out"

# capture NAME: runs the rules given on stdin (a bash script) in a fresh
# network namespace and lists what the kernel holds.
capture() {
  local name=$1 script
  script=$(cat)
  unshare -n bash -euo pipefail -c "$script
    LC_ALL=C nft -j list ruleset >'$out/$name.nft.json'
    LC_ALL=C iptables-nft-save | grep -v '^#' >'$out/$name.iptables-save' || true
    if [ -n \"\${LEGACY:-}\" ]; then LC_ALL=C iptables-legacy-save | grep -v '^#' >'$out/$name.legacy-save'; fi"
  [ -s "$out/$name.iptables-save" ] || rm -f "$out/$name.iptables-save"
  echo "captured $name"
}

# An accept in one base chain does not stop the next from dropping.
capture accept-then-drop <<'EOF'
nft -f - <<'N'
table inet a {
  chain input { type filter hook input priority 0; policy accept; udp sport 8201 accept; }
}
table inet b {
  chain input {
    type filter hook input priority 10; policy drop;
    ct state established,related accept
    meta l4proto tcp accept
  }
}
N
EOF

capture reject-before-accept <<'EOF'
nft -f - <<'N'
table inet filter {
  chain input {
    type filter hook input priority 0; policy accept;
    meta l4proto udp reject
    udp sport 8201 accept
  }
}
N
EOF

capture ct-invalid-drop <<'EOF'
nft -f - <<'N'
table inet filter {
  chain input { type filter hook input priority 0; policy accept; ct state invalid drop; }
}
N
EOF

# An intrusion-prevention tool's shape: a ban set, rejected at -1.
for banned in others server; do
  case $banned in
    others) elements="192.0.2.7, 198.51.100.9" ;;
    server) elements="192.0.2.7, 10.88.1.2" ;;
  esac
  capture "ban-$banned" <<EOF
nft -f - <<'N'
table inet banlist {
  set addr-set-sshd { type ipv4_addr; elements = { $elements } }
  chain input {
    type filter hook input priority -1; policy accept;
    ip saddr @addr-set-sshd reject with icmp port-unreachable
  }
}
N
EOF
done

capture iptables-reject-first <<'EOF'
iptables -A INPUT -j REJECT
iptables -A INPUT -p udp --sport 8201 -j ACCEPT
EOF

capture iptables-multiport-conntrack <<'EOF'
iptables -P INPUT DROP
iptables -A INPUT -m conntrack --ctstate ESTABLISHED,RELATED -j ACCEPT
iptables -A INPUT -m conntrack --ctstate INVALID -j DROP
iptables -A INPUT -m addrtype --dst-type BROADCAST -j DROP
iptables -A INPUT -p udp -m multiport --sports 8201,9000:9100 -m comment --comment "vorn reply" -j ACCEPT
EOF

# The same without the accept: the policy drops it, past every xt match.
capture iptables-conntrack-policy <<'EOF'
iptables -P INPUT DROP
iptables -A INPUT -m conntrack --ctstate ESTABLISHED,RELATED -j ACCEPT
iptables -A INPUT -m state --state NEW -m limit --limit 3/min -j LOG --log-prefix "[IN NEW] "
iptables -A INPUT -p udp -m multiport --dports 8201,9000 -j ACCEPT
EOF

capture jump-return <<'EOF'
nft -f - <<'N'
table inet filter {
  chain checks {
    ip saddr 10.88.0.0/16 return
    drop
  }
  chain input {
    type filter hook input priority 0; policy drop;
    jump checks
    udp sport 8201 accept
  }
}
N
EOF

capture goto-drop <<'EOF'
nft -f - <<'N'
table inet filter {
  chain lan { udp sport 9999 accept; }
  chain input {
    type filter hook input priority 0; policy drop;
    ip saddr 10.88.0.0/16 goto lan
    udp sport 8201 accept
  }
}
N
EOF

for new in accept drop; do
  capture "vmap-ct-state-$new" <<EOF
nft -f - <<'N'
table inet filter {
  chain fresh { udp sport 8201 $new; }
  chain input {
    type filter hook input priority 0; policy drop;
    ct state vmap { established : accept, related : accept, invalid : drop, new : jump fresh }
  }
}
N
EOF
done

capture partial-ports <<'EOF'
nft -f - <<'N'
table inet filter {
  chain input { type filter hook input priority 0; policy accept; udp dport 40000-50000 drop; }
}
N
EOF

capture partial-addresses <<'EOF'
nft -f - <<'N'
table inet filter {
  set blocked { type ipv4_addr; flags interval; elements = { 10.88.1.7, 10.88.2.128/25 } }
  chain input { type filter hook input priority 0; policy accept; ip saddr @blocked drop; }
}
N
EOF

capture mark-undecided <<'EOF'
nft -f - <<'N'
table inet filter {
  chain input { type filter hook input priority 0; policy drop; meta mark 0x1 accept; }
}
N
EOF

# Undecidable, but both ways end alike.
capture limit-log <<'EOF'
nft -f - <<'N'
table inet filter {
  chain input {
    type filter hook input priority 0; policy drop;
    limit rate 3/minute log prefix "in: "
    meta mark 0x1 udp sport 9999 accept
    ip saddr 10.88.0.0/16 udp sport 8201 accept
  }
}
N
EOF

capture before-conntrack <<'EOF'
nft -f - <<'N'
table inet early {
  chain prerouting { type filter hook prerouting priority -300; policy accept; ct state new drop; }
}
N
EOF

capture notrack <<'EOF'
nft -f - <<'N'
table inet raw {
  chain prerouting { type filter hook prerouting priority -300; policy accept; udp sport 8201 notrack; }
}
table inet filter {
  chain input {
    type filter hook input priority 0; policy drop;
    ct state untracked accept
  }
}
N
EOF

capture netdev-ingress <<'EOF'
ip link add vx0 type veth peer name vx1
nft -f - <<'N'
table netdev edge {
  chain ingress { type filter hook ingress device "vx0" priority 0; policy accept; udp sport 8201 drop; }
}
N
EOF

# Legacy iptables tables beside nftables: the legacy filter table drops.
LEGACY=1 capture legacy-drop <<'EOF'
export LEGACY=1
nft -f - <<'N'
table inet filter {
  chain input { type filter hook input priority 0; policy accept; udp sport 8201 accept; }
}
N
iptables-legacy -P INPUT DROP
iptables-legacy -A INPUT -m conntrack --ctstate ESTABLISHED,RELATED -j ACCEPT
EOF

# iptables manages, but a ban list before its chain drops the server.
capture iptables-and-ban-server <<'EOF'
iptables -P INPUT DROP
iptables -A INPUT -m conntrack --ctstate ESTABLISHED,RELATED -j ACCEPT
nft -f - <<'N'
table inet banlist {
  set addr-set-sshd { type ipv4_addr; elements = { 192.0.2.7, 10.88.1.2 } }
  chain input {
    type filter hook input priority -1; policy accept;
    ip saddr @addr-set-sshd reject with icmp port-unreachable
  }
}
N
EOF

# iptables manages and drops; a table of another program drops after it.
capture iptables-then-nft-drop <<'EOF'
iptables -P INPUT DROP
nft -f - <<'N'
table inet b {
  chain input { type filter hook input priority 10; policy drop; meta l4proto tcp accept; }
}
N
EOF

# iptables manages but lets everything in; only the ban list drops.
capture iptables-accept-and-ban-server <<'EOF'
iptables -A INPUT -p tcp --dport 22 -j ACCEPT
nft -f - <<'N'
table inet banlist {
  set addr-set-sshd { type ipv4_addr; elements = { 192.0.2.7, 10.88.1.2 } }
  chain input {
    type filter hook input priority -1; policy accept;
    ip saddr @addr-set-sshd reject with icmp port-unreachable
  }
}
N
EOF

# Reverse path filtering, as firewalld does it before conntrack: a reply
# from the interface's own network has its route back.
capture rpfilter <<'EOF'
nft -f - <<'N'
table inet filter {
  chain prerouting {
    type filter hook prerouting priority -300; policy accept;
    fib saddr . iif oif missing drop
  }
}
N
EOF

# Thirty marks, each undecidable, each a jump that both ways go on from:
# the walk's branching stays bounded.
capture many-marks <<'EOF'
{
  echo 'table inet filter {'
  echo '  chain seen {'
  echo '  }'
  echo '  chain input {'
  echo '    type filter hook input priority 0; policy drop;'
  for mark in $(seq 1 30); do echo "    meta mark $mark jump seen"; done
  echo '    udp sport 8201 accept'
  echo '  }'
  echo '}'
} | nft -f -
EOF
