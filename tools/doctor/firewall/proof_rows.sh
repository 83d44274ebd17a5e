# shellcheck shell=bash
# The rows of the firewall proof (proof.sh): rule sets, with what the kernel
# does with a discovery reply under each and what the doctor must say.
# Sourced by the proof inside a tool's namespaces.
#
# The network they are written for: this machine is 10.88.1.1/24 on ws0 and
# 10.88.2.1/24 on lan1; the server is 10.88.1.2, its reply comes from UDP
# port 8201 to a port in 32768-60999, and conntrack takes it for a new
# connection (the request went to the broadcast address).

# The table: one row a line.
#   ROW     the rule set's name, and its fixtures' (testdata/RELEASE/rows/ROW.*)
#   TOOL    the tool that loads it, in the tool's own namespaces
#   KERNEL  what the kernel does with the reply: gets-in or dropped
#   DOCTOR  the doctor's verdict: "=" for the kernel's; "cannot-tell: WHY"
#           where the rule set leaves the doctor no way to decide
# A row ROW is loaded by the functions of its name (hyphens as underscores)
# that exist, each printing what its tool loads: nft_ROW (`nft -f`),
# iptables_ROW (`iptables-nft-restore`), legacy_ROW
# (`iptables-legacy-restore`), conf_ROW (/etc/nftables.conf, then loaded
# with `nft -f` as the nftables service does). prepare_ROW, where it
# exists, sets up the rest before the doctor runs (a settings file, a
# program) and finish_ROW undoes it after; expect_ROW prints lines that the
# doctor's report must hold.
# TOOL-default and TOOL-advised are the tool's own flow instead: its policy
# that drops incoming traffic, then the same with the doctor's advice
# applied as printed.
firewall_table() {
  cat <<'EOF'
nft-two-base-chains          nftables         dropped  =
nft-reject-before-accept     nftables         dropped  =
nft-invalid-drop-only        nftables         gets-in  =
nft-ban-others               nftables         gets-in  =
nft-ban-server               nftables         dropped  =
nft-partial-addresses        nftables         gets-in  =
nft-jump-return              nftables         gets-in  =
nft-goto-drop                nftables         dropped  =
nft-vmap-ct-state            nftables         gets-in  =
nft-vmap-new-drop            nftables         dropped  =
nft-vmap-jump-drop           nftables         dropped  =
nft-raw-prerouting-drop      nftables         dropped  =
nft-rpfilter                 nftables         gets-in  =
nft-limit-log                nftables         gets-in  =
nft-many-marks               nftables         gets-in  =
nft-rate-limit               nftables         gets-in  cannot-tell: whether the reply keeps within a rate limit depends on the traffic before it
nft-meter-drop               nftables         gets-in  cannot-tell: whether a meter's rate is passed depends on the traffic before the reply
nft-meter-accept             nftables         dropped  cannot-tell: whether a meter's rate is passed depends on the traffic before the reply
nft-mark-accept              nftables         dropped  cannot-tell: a packet's mark is set outside the rule set (by policy routing, a socket or another program)
nft-before-conntrack         nftables         gets-in  cannot-tell: a chain before conntrack (priority raw) sees no connection state yet
nft-notrack                  nftables         gets-in  cannot-tell: a rule before took the reply out of conntrack, which the walk does not follow
nft-fib-daddr-unicast        nftables         dropped  =
nft-nat-prerouting-drop      nftables         dropped  cannot-tell: a nat chain lies outside the walk: it sees the reply only where conntrack tracks it
nft-nat-no-conntrack         nftables         gets-in  cannot-tell: a nat chain lies outside the walk: it sees the reply only where conntrack tracks it
nft-netdev-ingress-drop      nftables         dropped  cannot-tell: a netdev ingress chain lies outside the walk, which does not judge the device it hooks
nft-netdev-other-device      nftables         gets-in  cannot-tell: a netdev ingress chain lies outside the walk, which does not judge the device it hooks
nft-bridge-drop              nftables         gets-in  cannot-tell: a bridge chain lies outside the walk: whether the reply crosses a bridge is not judged
nft-dead-remembered          nftables         dropped  =
nft-conf-ip-filter           nftables         dropped  =
nftables-default             nftables         dropped  =
nftables-advised             nftables         gets-in  =
ipt-reject-before-accept     iptables         dropped  =
ipt-multiport-conntrack      iptables         gets-in  =
ipt-multiport-addrtype       iptables         gets-in  =
ipt-multiport-dports         iptables         dropped  =
ipt-state-limit-log          iptables         dropped  =
ipt-jump-return              iptables         gets-in  =
ipt-dst-type-unicast         iptables         dropped  =
ipt-quoted-bang              iptables         gets-in  =
ipt-capital-chain            iptables         gets-in  =
ipt-beside-ban-server        iptables         dropped  =
ipt-then-nft-drop            iptables         dropped  =
ipt-accept-ban-server        iptables         dropped  =
ipt-nft-legacy-iptables      iptables         dropped  =
iptables-default             iptables         dropped  =
iptables-advised             iptables         gets-in  =
legacy-policy-drop           iptables-legacy  dropped  =
legacy-sport-accept          iptables-legacy  gets-in  =
legacy-quoted-bang           iptables-legacy  gets-in  =
legacy-capital-chain         iptables-legacy  gets-in  =
ufw-default                  ufw              dropped  =
ufw-advised                  ufw              gets-in  =
firewalld-default            firewalld        dropped  =
firewalld-advised            firewalld        gets-in  =
EOF
}

# --- nftables ------------------------------------------------------------------

# An accept ends only its own base chain: the next one still drops.
nft_nft_two_base_chains() {
  cat <<'EOF'
table inet a {
	chain input {
		type filter hook input priority 0; policy accept;
		udp sport 8201 accept
	}
}
table inet b {
	chain input {
		type filter hook input priority 10; policy drop;
		ct state established,related accept
		meta l4proto tcp accept
	}
}
EOF
}

nft_nft_reject_before_accept() {
  cat <<'EOF'
table inet filter {
	chain input {
		type filter hook input priority filter; policy accept;
		meta l4proto udp reject
		udp sport 8201 accept
	}
}
EOF
}

# A drop that the reply never meets.
nft_nft_invalid_drop_only() {
  cat <<'EOF'
table inet filter {
	chain input {
		type filter hook input priority filter; policy accept;
		ct state invalid drop
	}
}
EOF
}

# The table of a tool that bans hosts: two addresses outside the networks.
nft_nft_ban_others() {
  cat <<'EOF'
table inet banlist {
	set banned {
		type ipv4_addr
		elements = { 192.0.2.7, 198.51.100.23 }
	}
	chain input {
		type filter hook input priority filter - 1; policy accept;
		ip saddr @banned reject
	}
}
EOF
}

# The same with the server among the banned.
nft_nft_ban_server() {
  cat <<'EOF'
table inet banlist {
	set banned {
		type ipv4_addr
		elements = { 10.88.1.2, 192.0.2.7 }
	}
	chain input {
		type filter hook input priority filter - 1; policy accept;
		ip saddr @banned reject
	}
}
EOF
}

# The jumped-to chain returns the reply before its drop; the input chain's
# next rule accepts it.
nft_nft_jump_return() {
  cat <<'EOF'
table inet filter {
	chain checks {
		udp sport 8201 return
		meta l4proto udp drop
	}
	chain input {
		type filter hook input priority filter; policy drop;
		ct state established,related accept
		jump checks
		udp sport 8201 accept
	}
}
EOF
}

nft_nft_vmap_ct_state() {
  cat <<'EOF'
table inet filter {
	chain new_in {
		udp sport 8201 accept
	}
	chain input {
		type filter hook input priority filter; policy drop;
		ct state vmap { established : accept, related : accept, invalid : drop, new : jump new_in }
	}
}
EOF
}

nft_nft_vmap_new_drop() {
  cat <<'EOF'
table inet filter {
	chain input {
		type filter hook input priority filter; policy accept;
		ct state vmap { established : accept, related : accept, invalid : drop, new : drop }
	}
}
EOF
}

# Before conntrack (priority raw, -300), on prerouting.
nft_nft_raw_prerouting_drop() {
  cat <<'EOF'
table ip early {
	chain prerouting {
		type filter hook prerouting priority raw; policy accept;
		ip saddr 10.88.1.0/24 udp sport 8201 drop
	}
}
EOF
}

nft_nft_rate_limit() {
  cat <<'EOF'
table inet filter {
	chain input {
		type filter hook input priority filter; policy drop;
		ct state established,related accept
		udp sport 8201 limit rate 100/second accept
	}
}
EOF
}

# Lets in only what carries a mark; the reply carries none, but nothing in
# the rule set says so.
nft_nft_mark_accept() {
  cat <<'EOF'
table inet filter {
	chain input {
		type filter hook input priority filter; policy drop;
		ct state established,related accept
		meta mark 0x1 accept
	}
}
EOF
}

nft_nft_before_conntrack() {
  cat <<'EOF'
table inet early {
	chain prerouting {
		type filter hook prerouting priority raw; policy accept;
		ct state new drop
	}
}
EOF
}

# Part of the networks dropped, the server not among them.
nft_nft_partial_addresses() {
  cat <<'EOF'
table inet filter {
	set blocked {
		type ipv4_addr
		flags interval
		elements = { 10.88.1.7, 10.88.2.128/25 }
	}
	chain input {
		type filter hook input priority filter; policy accept;
		ip saddr @blocked drop
	}
}
EOF
}

# A goto does not come back: the chain's policy drops what the chain gone
# to lets through.
nft_nft_goto_drop() {
  cat <<'EOF'
table inet filter {
	chain lan {
		udp sport 9999 accept
	}
	chain input {
		type filter hook input priority filter; policy drop;
		ip saddr 10.88.0.0/16 goto lan
		udp sport 8201 accept
	}
}
EOF
}

nft_nft_vmap_jump_drop() {
  cat <<'EOF'
table inet filter {
	chain fresh {
		udp sport 8201 drop
	}
	chain input {
		type filter hook input priority filter; policy accept;
		ct state vmap { established : accept, related : accept, invalid : drop, new : jump fresh }
	}
}
EOF
}

# Reverse path filtering, as firewalld does it before conntrack: a reply
# from the interface's own network has its route back.
nft_nft_rpfilter() {
  cat <<'EOF'
table inet filter {
	chain prerouting {
		type filter hook prerouting priority raw; policy accept;
		fib saddr . iif oif missing drop
	}
}
EOF
}

# A statement without a verdict (limit, log) decides nothing; the accept
# that a mark would need is not the one that takes the reply.
nft_nft_limit_log() {
  cat <<'EOF'
table inet filter {
	chain input {
		type filter hook input priority filter; policy drop;
		ct state established,related accept
		limit rate 3/minute log prefix "in: "
		meta mark 0x1 udp sport 9999 accept
		ip saddr 10.88.0.0/16 udp sport 8201 accept
	}
}
EOF
}

# Thirty marks, each undecidable, each a jump that both ways come back from.
nft_nft_many_marks() {
  echo 'table inet filter {'
  echo '	chain seen {'
  echo '	}'
  echo '	chain input {'
  echo '		type filter hook input priority filter; policy drop;'
  echo '		ct state established,related accept'
  local mark
  for mark in $(seq 1 30); do echo "		meta mark $mark jump seen"; done
  echo '		udp sport 8201 accept'
  echo '	}'
  echo '}'
}

# A meter: each source's rate, counted in a set as packets pass.
nft_nft_meter_drop() {
  cat <<'EOF'
table inet filter {
	set flood {
		type ipv4_addr
		size 65535
		flags dynamic,timeout
		timeout 1m
	}
	chain input {
		type filter hook input priority filter; policy accept;
		add @flood { ip saddr limit rate over 100/second } drop
	}
}
EOF
}

nft_nft_meter_accept() {
  cat <<'EOF'
table inet filter {
	set flood {
		type ipv4_addr
		size 65535
		flags dynamic,timeout
		timeout 1m
	}
	chain input {
		type filter hook input priority filter; policy drop;
		ct state established,related accept
		add @flood { ip saddr limit rate over 100/second } accept
	}
}
EOF
}

# Raw prerouting takes the reply out of conntrack; the input chain lets in
# what is untracked.
nft_nft_notrack() {
  cat <<'EOF'
table inet raw {
	chain prerouting {
		type filter hook prerouting priority raw; policy accept;
		udp sport 8201 notrack
	}
}
table inet filter {
	chain input {
		type filter hook input priority filter; policy drop;
		ct state established,related accept
		ct state untracked accept
	}
}
EOF
}

# The reply goes to this machine's own address: its type is local, not
# unicast.
nft_nft_fib_daddr_unicast() {
  cat <<'EOF'
table inet filter {
	chain input {
		type filter hook input priority filter; policy drop;
		ct state established,related accept
		fib daddr type unicast udp sport 8201 accept
	}
}
EOF
}

# A nat chain sees the first packet of every connection that conntrack
# tracks, the reply among them, and may drop it: here conntrack is on (the
# filter chain looks at connections)...
nft_nft_nat_prerouting_drop() {
  cat <<'EOF'
table ip nat {
	chain prerouting {
		type nat hook prerouting priority dstnat; policy accept;
		udp sport 8201 drop
	}
}
table inet filter {
	chain input {
		type filter hook input priority filter; policy accept;
		ct state invalid drop
	}
}
EOF
}
# ... and here nothing turns it on: the nat chain sees no packet.
nft_nft_nat_no_conntrack() {
  cat <<'EOF'
table ip nat {
	chain prerouting {
		type nat hook prerouting priority dstnat; policy accept;
		udp sport 8201 drop
	}
}
EOF
}

# A drop before IP on the reply's interface, and the same on another one.
nft_nft_netdev_ingress_drop() {
  cat <<'EOF'
table netdev edge {
	chain ingress {
		type filter hook ingress device "ws0" priority filter; policy accept;
		udp sport 8201 drop
	}
}
EOF
}
prepare_nft_netdev_other_device() {
  ip link add vx0 type veth peer name vx1
}
finish_nft_netdev_other_device() {
  ip link del vx0
}
nft_nft_netdev_other_device() {
  cat <<'EOF'
table netdev edge {
	chain ingress {
		type filter hook ingress device "vx0" priority filter; policy accept;
		udp sport 8201 drop
	}
}
EOF
}

# The bridge's own chain: the reply arrives on ws0, which is no bridge's
# port.
nft_nft_bridge_drop() {
  cat <<'EOF'
table bridge edge {
	chain prerouting {
		type filter hook prerouting priority filter; policy accept;
		udp sport 8201 drop
	}
}
EOF
}

# The remembered server does not answer; only its address is let in, and
# the server that answers discovery is dropped.
nft_nft_dead_remembered() {
  cat <<'EOF'
table inet filter {
	chain input {
		type filter hook input priority filter; policy drop;
		ct state established,related accept
		ip saddr 10.88.1.9 udp sport 8201 accept
	}
}
EOF
}
prepare_nft_dead_remembered() {
  remember_server "http://10.88.1.9:8200"
}
expect_nft_dead_remembered() {
  echo "Từ mạng 10.88.1.0/24: phản hồi bị chặn."
}

# A table of nftables' own, named as iptables names its tables, from the
# file that the nftables service loads.
conf_nft_conf_ip_filter() {
  cat <<'EOF'
#!/usr/sbin/nft -f

flush ruleset

table ip filter {
	chain INPUT {
		type filter hook input priority filter; policy drop;
		ct state established,related accept
	}
}
EOF
}
expect_nft_conf_ip_filter() {
  echo "Tường lửa do nftables quản lý."
  echo "  thêm vào chuỗi ip filter INPUT trong /etc/nftables.conf"
}

# --- iptables (nft backend) ------------------------------------------------------

iptables_ipt_reject_before_accept() {
  cat <<'EOF'
*filter
:INPUT ACCEPT [0:0]
:FORWARD ACCEPT [0:0]
:OUTPUT ACCEPT [0:0]
-A INPUT -j REJECT --reject-with icmp-port-unreachable
-A INPUT -p udp -m udp --sport 8201 -j ACCEPT
COMMIT
EOF
}

iptables_ipt_multiport_conntrack() {
  cat <<'EOF'
*filter
:INPUT DROP [0:0]
:FORWARD DROP [0:0]
:OUTPUT ACCEPT [0:0]
-A INPUT -m conntrack --ctstate RELATED,ESTABLISHED -j ACCEPT
-A INPUT -i lo -j ACCEPT
-A INPUT -p udp -m multiport --sports 8200,8201 -m conntrack --ctstate NEW -m comment --comment "vorn discovery" -j ACCEPT
COMMIT
EOF
}

# The server's rule (to port 8201) on the workstation: not the reply's.
iptables_ipt_multiport_dports() {
  cat <<'EOF'
*filter
:INPUT DROP [0:0]
:FORWARD DROP [0:0]
:OUTPUT ACCEPT [0:0]
-A INPUT -m conntrack --ctstate RELATED,ESTABLISHED -j ACCEPT
-A INPUT -p udp -m multiport --dports 8200,8201 -j ACCEPT
COMMIT
EOF
}

iptables_ipt_jump_return() {
  cat <<'EOF'
*filter
:INPUT DROP [0:0]
:FORWARD DROP [0:0]
:OUTPUT ACCEPT [0:0]
:checks - [0:0]
-A INPUT -m state --state RELATED,ESTABLISHED -j ACCEPT
-A INPUT -j checks
-A INPUT -s 10.88.1.0/24 -p udp -m udp --sport 8201 -j ACCEPT
-A checks -p udp -m udp --sport 8201 -j RETURN
-A checks -p udp -j DROP
COMMIT
EOF
}

iptables_ipt_multiport_addrtype() {
  cat <<'EOF'
*filter
:INPUT DROP [0:0]
:FORWARD DROP [0:0]
:OUTPUT ACCEPT [0:0]
-A INPUT -m conntrack --ctstate RELATED,ESTABLISHED -j ACCEPT
-A INPUT -m conntrack --ctstate INVALID -j DROP
-A INPUT -m addrtype --dst-type BROADCAST -j DROP
-A INPUT -p udp -m multiport --sports 8201,9000:9100 -m comment --comment "vorn reply" -j ACCEPT
COMMIT
EOF
}

# The policy drops the reply past every xt match.
iptables_ipt_state_limit_log() {
  cat <<'EOF'
*filter
:INPUT DROP [0:0]
:FORWARD DROP [0:0]
:OUTPUT ACCEPT [0:0]
-A INPUT -m conntrack --ctstate RELATED,ESTABLISHED -j ACCEPT
-A INPUT -m state --state NEW -m limit --limit 3/min -j LOG --log-prefix "[IN NEW] "
-A INPUT -p udp -m multiport --dports 8201,9000 -j ACCEPT
COMMIT
EOF
}

iptables_ipt_dst_type_unicast() {
  cat <<'EOF'
*filter
:INPUT DROP [0:0]
:FORWARD DROP [0:0]
:OUTPUT ACCEPT [0:0]
-A INPUT -m conntrack --ctstate RELATED,ESTABLISHED -j ACCEPT
-A INPUT -p udp -m addrtype --dst-type UNICAST -m multiport --sports 8201 -j ACCEPT
COMMIT
EOF
}

# A comment that reads "!" is a comment, not a negation of what follows.
iptables_ipt_quoted_bang() {
  cat <<'EOF'
*filter
:INPUT DROP [0:0]
:FORWARD DROP [0:0]
:OUTPUT ACCEPT [0:0]
-A INPUT -m conntrack --ctstate RELATED,ESTABLISHED -j ACCEPT
-A INPUT -p udp -m comment --comment "!" -m multiport --sports 8201 -j ACCEPT
COMMIT
EOF
}

# A chain of the user's, named in capitals as iptables names its targets.
iptables_ipt_capital_chain() {
  cat <<'EOF'
*filter
:INPUT DROP [0:0]
:FORWARD DROP [0:0]
:OUTPUT ACCEPT [0:0]
:ALLOW - [0:0]
-A INPUT -m conntrack --ctstate RELATED,ESTABLISHED -j ACCEPT
-A INPUT -m comment --comment "lan" -j ALLOW
-A ALLOW -p udp -m multiport --sports 8201 -j ACCEPT
COMMIT
EOF
}

# iptables manages, but a ban list before its chain drops the server.
iptables_ipt_beside_ban_server() {
  cat <<'EOF'
*filter
:INPUT DROP [0:0]
:FORWARD DROP [0:0]
:OUTPUT ACCEPT [0:0]
-A INPUT -m conntrack --ctstate RELATED,ESTABLISHED -j ACCEPT
COMMIT
EOF
}
nft_ipt_beside_ban_server() {
  cat <<'EOF'
table inet banlist {
	set addr-set-sshd {
		type ipv4_addr
		elements = { 192.0.2.7, 10.88.1.2 }
	}
	chain input {
		type filter hook input priority filter - 1; policy accept;
		ip saddr @addr-set-sshd reject with icmp port-unreachable
	}
}
EOF
}

# iptables manages and drops; a table of another program drops after it.
iptables_ipt_then_nft_drop() {
  cat <<'EOF'
*filter
:INPUT DROP [0:0]
:FORWARD ACCEPT [0:0]
:OUTPUT ACCEPT [0:0]
COMMIT
EOF
}
nft_ipt_then_nft_drop() {
  cat <<'EOF'
table inet b {
	chain input {
		type filter hook input priority 10; policy drop;
		meta l4proto tcp accept
	}
}
EOF
}

# iptables manages but lets everything in; only the ban list drops.
iptables_ipt_accept_ban_server() {
  cat <<'EOF'
*filter
:INPUT ACCEPT [0:0]
:FORWARD ACCEPT [0:0]
:OUTPUT ACCEPT [0:0]
-A INPUT -p tcp -m tcp --dport 22 -j ACCEPT
COMMIT
EOF
}
nft_ipt_accept_ban_server() { nft_ipt_beside_ban_server; }

# iptables-nft's table, while the program named iptables is the legacy one,
# which does not reach it.
iptables_ipt_nft_legacy_iptables() {
  cat <<'EOF'
*filter
:INPUT DROP [0:0]
:FORWARD DROP [0:0]
:OUTPUT ACCEPT [0:0]
-A INPUT -m conntrack --ctstate RELATED,ESTABLISHED -j ACCEPT
COMMIT
EOF
}
prepare_ipt_nft_legacy_iptables() {
  local name
  for name in iptables iptables-save iptables-restore; do
    ln -sf "${name/tables/tables-legacy}" "/usr/sbin/$name"
  done
}
finish_ipt_nft_legacy_iptables() {
  local name
  for name in iptables iptables-save iptables-restore; do
    ln -sf "${name/tables/tables-nft}" "/usr/sbin/$name"
  done
}
expect_ipt_nft_legacy_iptables() {
  echo "  sudo iptables-nft -I INPUT "
}

# --- legacy iptables, beside nftables ----------------------------------------------

# nftables lets the reply in; the legacy filter table, walked as well, drops it.
nft_legacy_policy_drop() {
  cat <<'EOF'
table inet filter {
	chain input {
		type filter hook input priority filter; policy drop;
		ct state established,related accept
		udp sport 8201 accept
	}
}
EOF
}
legacy_legacy_policy_drop() {
  cat <<'EOF'
*filter
:INPUT DROP [0:0]
:FORWARD DROP [0:0]
:OUTPUT ACCEPT [0:0]
-A INPUT -m conntrack --ctstate RELATED,ESTABLISHED -j ACCEPT
-A INPUT -p tcp -j ACCEPT
COMMIT
EOF
}

nft_legacy_sport_accept() { nft_legacy_policy_drop; }
legacy_legacy_sport_accept() {
  cat <<'EOF'
*filter
:INPUT DROP [0:0]
:FORWARD DROP [0:0]
:OUTPUT ACCEPT [0:0]
-A INPUT -m conntrack --ctstate RELATED,ESTABLISHED -j ACCEPT
-A INPUT -s 10.88.1.0/24 -p udp -m udp --sport 8201 -j ACCEPT
COMMIT
EOF
}

# The same traits as the iptables-nft rows, where iptables-legacy-save is
# all that shows the rules.
nft_legacy_quoted_bang() { nft_legacy_policy_drop; }
legacy_legacy_quoted_bang() { iptables_ipt_quoted_bang; }
nft_legacy_capital_chain() { nft_legacy_policy_drop; }
legacy_legacy_capital_chain() { iptables_ipt_capital_chain; }
