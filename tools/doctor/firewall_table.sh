# shellcheck shell=bash
# The rule sets of the firewall proof (firewall_tools_test.sh), with what the
# kernel does with a discovery reply under each: sourced by the proof inside
# a tool's namespaces.
#
# The network they are written for: this machine is 10.88.1.1/24 on ws0 and
# 10.88.2.1/24 on lan1; the server is 10.88.1.2, its reply comes from UDP
# port 8201 to a port in 32768-60999, and conntrack takes it for a new
# connection (the request went to the broadcast address).

# The table: one row a line.
#   ROW     the rule set's name, and its fixtures' (testdata/firewall/RELEASE/rows/ROW.*)
#   TOOL    the tool that loads it, in the tool's own namespaces
#   KERNEL  what the kernel does with the reply: gets-in or dropped
#   DOCTOR  the doctor's verdict: "=" for the kernel's; "cannot-tell: WHY"
#           where the rule set leaves the doctor no way to decide
# A row ROW is loaded by the functions nft_ROW, iptables_ROW and legacy_ROW
# (hyphens as underscores) that exist, each printing what its tool loads:
# `nft -f`, `iptables-restore` (nft backend), `iptables-legacy-restore`.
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
nft-jump-return              nftables         gets-in  =
nft-vmap-ct-state            nftables         gets-in  =
nft-vmap-new-drop            nftables         dropped  =
nft-raw-prerouting-drop      nftables         dropped  =
nft-rate-limit               nftables         gets-in  cannot-tell: whether the reply keeps within a rate limit depends on the traffic before it
nft-mark-accept              nftables         dropped  cannot-tell: a packet's mark is set outside the rule set (by policy routing, a socket or another program)
nft-before-conntrack         nftables         gets-in  cannot-tell: a chain before conntrack (priority raw) sees no connection state yet
nftables-default             nftables         dropped  =
nftables-advised             nftables         gets-in  =
ipt-reject-before-accept     iptables         dropped  =
ipt-multiport-conntrack      iptables         gets-in  =
ipt-multiport-dports         iptables         dropped  =
ipt-jump-return              iptables         gets-in  =
iptables-default             iptables         dropped  =
iptables-advised             iptables         gets-in  =
legacy-policy-drop           iptables-legacy  dropped  =
legacy-sport-accept          iptables-legacy  gets-in  =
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
