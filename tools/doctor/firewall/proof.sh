#!/usr/bin/env bash
# Proves the doctor's firewall verdict against the kernel, with Debian's real
# firewall tools: nftables, iptables (nft backend, with
# netfilter-persistent), legacy iptables, ufw and firewalld (nftables
# backend, on a system D-Bus of its own). Each tool runs in network and mount
# namespaces of its own, with a private /etc, /run, /var/lib and /var/log, on
# a small network of two machines joined by a veth pair:
#
#   workstation  ws0 10.88.1.1/24 (and lan1 10.88.2.1/24, a bridge without
#                ports: a second network), 255.255.255.255 routed out of ws0
#   server host  srv0 10.88.1.2/24, its own network namespace, running the
#                demo server
#
# No tool is installed on this machine: the packages are fetched with
# `apt-get download` and unpacked with `dpkg-deb -x` into a tree per tool
# under BUILD_DIR/firewall-tools (kept between runs), which is laid over
# /usr and /etc inside the tool's mount namespace only. nftables is the
# project's own test package (scripts/deps.sh test).
#
# The table of rule sets is proof_rows.sh. For each row of a tool, the
# tool loads the rule set; the demo server answers a real discovery (its
# reply a new connection to the kernel, from port 8201 of its own address);
# what the kernel did (the reply got in: discovery found the server; or it
# was dropped: discovery found nothing though the server host sent the
# reply) must be the row's, and so must the doctor's verdict, read from its
# report ("cannot tell" only where the row says why).
# The tool's own flow follows: with its policy that drops incoming traffic
# the doctor advises for that tool; the advice is applied as printed
# (without sudo); discovery then finds the server and the doctor says the
# rule is in place; after the tool reloads its saved rules discovery still
# works; a reply from another source port or another network is still
# dropped. For nftables and iptables, the same rule in a chain that the
# input chain jumps to is recognised as in place.
#   tools/doctor/firewall/proof.sh BUILD_DIR [TOOL...]
#   TOOL: nftables iptables iptables-legacy ufw firewalld (default: all)
# With VORN_FIREWALL_FIXTURES=FOLDER it also writes each row's listings
# there (the fixtures of the firewall's tests): FOLDER/RELEASE/rows/ROW.*
# (.nft.json, .iptables-save, .iptables-legacy-save, .nftables.conf,
# .iptables-version, .ufw-status, .firewalld-state, .firewalld-zone: what
# the doctor reads),
# rows/outcomes.tsv with the kernel's outcome of each row, and ufw's status
# while it is off (FOLDER/RELEASE/ufw-off.ufw-status).
# With VORN_FIREWALL_SECTIONS=FOLDER it writes the firewall section of the
# doctor's report on each row to FOLDER/ROW.txt; VORN_DOCTOR=PROGRAM runs
# another build of the doctor than BUILD_DIR's (to compare two of them).
# Exit status: 0 when every tool asked for passed, 1 when one failed, 77
# when none failed but one was skipped (not root, no namespaces, its
# packages cannot be had, or the kernel does not offer it), with the reason.
set -euo pipefail

build=$(cd "${1:?usage: $0 BUILD_DIR [TOOL...]}" && pwd)
shift
self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
source_root=$(cd "$(dirname "$0")/../../.." && pwd)
server=$build/vorn-demo-server
doctor=${VORN_DOCTOR:-$build/vorn-viewer-doctor}
discover=$build/bench/discover_once
trees=$build/firewall-tools

netns_id() { stat -L -c %i /proc/self/ns/net; }

# The tree that a tool runs from (legacy iptables comes with iptables), and
# its packages; what they depend on and this machine lacks is added by apt's
# own resolver.
tree_of() {
  case $1 in
    iptables-legacy) echo iptables ;;
    *) echo "$1" ;;
  esac
}
packages_of() {
  case $1 in
    nftables) ;;
    iptables) echo iptables netfilter-persistent iptables-persistent ;;
    ufw) echo ufw ;;
    firewalld) echo firewalld dbus-daemon ;;
  esac
}

# Fetches and unpacks a tool's packages into its tree, once
# (scripts/lib/debian_tools.sh). Prints why not and fails when they cannot
# be had.
. "$source_root/scripts/lib/debian_tools.sh"
prepare_tree() {
  # shellcheck disable=SC2046
  debian_tree "$trees" "$1" $(packages_of "$1")
}

# Whether the kernel offers legacy iptables' filter table without loading a
# module (which would change this machine): prints why not and fails.
legacy_offered() {
  if [ ! -e /proc/net/ip_tables_names ]; then
    echo "the kernel has no legacy iptables (no /proc/net/ip_tables_names)"
    return 1
  fi
  [ -d /sys/module/iptable_filter ] && return 0
  zgrep -qs '^CONFIG_IP_NF_FILTER=y' /proc/config.gz && return 0
  grep -qs '/iptable_filter\.ko' "/lib/modules/$(uname -r)/modules.builtin" && return 0
  echo "the kernel's legacy filter table (iptable_filter) is neither built in nor loaded, and loading it would change this machine"
  return 1
}

if [ "${VORN_FIREWALL_INNER:-}" != 1 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "SKIPPED: the firewall tools need root in namespaces of their own"
    exit 77
  fi
  export PATH=$PATH:/usr/sbin:/sbin
  for tool in ip nft unshare nsenter apt-get dpkg-deb; do
    command -v "$tool" >/dev/null || { echo "SKIPPED: missing $tool (scripts/deps.sh test installs it)"; exit 77; }
  done
  for file in "$server" "$doctor" "$discover"; do
    [ -x "$file" ] || { echo "FAIL: $file is missing (build everything first)"; exit 1; }
  done
  if ! unshare -n -m true 2>/dev/null; then
    echo "SKIPPED: no network and mount namespaces can be made here"
    exit 77
  fi
  [ $# -gt 0 ] || set -- nftables iptables iptables-legacy ufw firewalld
  failed=() passed=() skipped=()
  for tool in "$@"; do
    echo "=== $tool"
    case $tool in
      nftables | iptables | iptables-legacy | ufw | firewalld) ;;
      *) echo "FAIL: unknown tool $tool"; failed+=("$tool"); continue ;;
    esac
    if ! reason=$(prepare_tree "$(tree_of "$tool")"); then
      echo "SKIPPED $tool: its packages cannot be had: $reason"
      skipped+=("$tool")
      continue
    fi
    if [ "$tool" = iptables-legacy ] && ! reason=$(legacy_offered); then
      echo "SKIPPED $tool: $reason"
      skipped+=("$tool")
      continue
    fi
    if VORN_FIREWALL_INNER=1 VORN_OUTER_NETNS="$(netns_id)" VORN_TREE="$trees/$(tree_of "$tool")" \
      unshare -n -m --propagation private -- "$BASH" "$self" "$build" "$tool"; then
      passed+=("$tool")
    else
      failed+=("$tool")
    fi
  done
  echo "passed: ${passed[*]:-none}; failed: ${failed[*]:-none}; skipped: ${skipped[*]:-none}"
  # A tool skipped is a tool not proven: the run is no pass (CTest runs each
  # tool as a test of its own, doctor_firewall_tools.TOOL, so that
  # scripts/check-skips.sh holds each skip to testing/expected_skips.txt).
  [ ${#failed[@]} -eq 0 ] || exit 1
  [ ${#skipped[@]} -eq 0 ] || exit 77
  exit 0
fi

# --- Inside the tool's namespaces ---------------------------------------------
tool=$1
tree=$VORN_TREE
# Rules are flushed and replaced below: never in the machine's own network
# namespace, nor in the one that this script left.
if [ -z "${VORN_OUTER_NETNS:-}" ] || [ "$(netns_id)" = "$VORN_OUTER_NETNS" ] ||
  [ "$(netns_id)" = "$(stat -L -c %i /proc/1/ns/net 2>/dev/null)" ]; then
  echo "FAIL: not in a network namespace of its own; nothing is run"
  exit 1
fi
fail() {
  echo "FAIL: $tool: $*"
  if [ -s "${results:-}" ]; then print_results; fi
  exit 1
}

# Private /etc, /var/lib, /var/log (this machine's, with the tree's files
# over them, writes kept in memory), /run and /tmp; the tree's /usr over
# this machine's.
scratch=$(mktemp -d)
mount -t tmpfs tmpfs "$scratch"
overlay() {  # FOLDER: the tree's FOLDER and this machine's, writable in memory
  local folder=$1 name=${1//\//_} lower=$1
  mkdir -p "$scratch/up$name" "$scratch/work$name"
  [ -d "$tree$folder" ] && lower=$tree$folder:$folder
  mount -t overlay overlay -o "lowerdir=$lower,upperdir=$scratch/up$name,workdir=$scratch/work$name" "$folder"
}
[ -d "$tree/usr" ] && overlay /usr
overlay /etc
overlay /var/lib
overlay /var/log
mount -t tmpfs -o mode=0755 tmpfs /run
mkdir -p /run/lock /run/dbus
work=$scratch/work-files
mkdir -p "$work"
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin

. "$source_root/scripts/lib/demo_server.sh"
holder=
daemons=()
cleanup() {
  stop_demo_server
  local pid
  for pid in "${daemons[@]}" $holder; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
trap cleanup EXIT

# --- The server host and the network ------------------------------------------
unshare -n sleep 900 &
holder=$!
for _ in $(seq 100); do
  [ "$(stat -L -c %i "/proc/$holder/ns/net" 2>/dev/null)" != "$(netns_id)" ] && break
  sleep 0.05
done
[ "$(stat -L -c %i "/proc/$holder/ns/net")" != "$(netns_id)" ] || fail "the server host's namespace was not made"
on_server() { nsenter -t "$holder" -n -- "$@"; }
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
# The kernel's default ephemeral range, so that the fixtures do not depend
# on this machine's setting.
echo "32768 60999" >/proc/sys/net/ipv4/ip_local_port_range
start_demo_server nsenter "$work/server.log" -t "$holder" -n -- "$server" --bind 0.0.0.0 --port 0 ||
  fail "the demo server did not start"
port=$demo_server_port
found_url="http://10.88.1.2:$port"
# The server host counts the discovery replies that it sends, so that a
# reply that discovery did not get is known to have been sent.
on_server nft -f - <<'EOF'
table inet sent {
  counter replies {
  }
  chain output {
    type filter hook output priority 0; policy accept;
    udp sport 8201 counter name replies
  }
}
EOF

# --- Checks -------------------------------------------------------------------
# shellcheck source=proof_rows.sh source-path=SCRIPTDIR
. "$(dirname "$self")/proof_rows.sh"
release=$(. /etc/os-release && echo "${VERSION_CODENAME:-unknown}")
fixtures=${VORN_FIREWALL_FIXTURES:+$VORN_FIREWALL_FIXTURES/$release}
sections=${VORN_FIREWALL_SECTIONS:-}

# What the kernel did with the reply: gets-in when discovery found the
# server, dropped when it found nothing though the server replied.
replies_sent() {
  on_server nft list counter inet sent replies | sed -n 's/.*packets \([0-9]*\).*/\1/p'
}
kernel_outcome() {
  local before line found
  before=$(replies_sent)
  line=$("$discover" 1000 || true)
  found=${line%% *}
  case $found in
    "$found_url") echo gets-in ;;
    -) if [ "$(replies_sent)" -gt "$before" ]; then echo dropped; else echo "no reply sent"; fi ;;
    *) echo "found '$found'" ;;
  esac
}
expect_found() {
  local did
  did=$(kernel_outcome)
  [ "$did" = gets-in ] || fail "$1: discovery did not find $found_url ($did)"
  echo "ok: $1: found $found_url"
}
expect_nothing() {
  local did
  did=$(kernel_outcome)
  [ "$did" = dropped ] || fail "$1: discovery found something ($did)"
  echo "ok: $1: nothing found"
}
run_doctor() {  # NAME: the report in $work/NAME
  mkdir -p "$work/app" "$work/home" "$work/config"
  : >"$work/app/vorn-viewer"
  env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$work/home" XDG_CONFIG_HOME="$work/config" \
    "$doctor" --launcher "$work/app/vorn-viewer" >"$work/$1" || true
  report=$work/$1
}
report_has() {
  grep -qF -- "$1" "$report" || { cat "$report"; fail "the report lacks: $1"; }
}
# The firewall section of the report, shortened for the closing note.
show_firewall() {
  echo "--- $1"
  sed -n '/^== Tường lửa ==/,/^$/p' "$report" | cut -c1-220
  echo "---"
}
# The doctor's verdict, from its report's conclusion: gets-in, dropped,
# cannot-tell, or unclear when the report says none of them.
doctor_verdict() {
  if grep -qxF "Tường lửa của máy này cho phản hồi dò tìm vào." "$report"; then
    echo gets-in
  elif grep -qxF "Tường lửa của máy này chặn phản hồi dò tìm." "$report"; then
    echo dropped
  elif grep -qxF "Không xác định được tường lửa của máy này có chặn phản hồi dò tìm hay không." "$report"; then
    echo cannot-tell
  else
    echo unclear
  fi
}
# The advice: the lines between the "managed by" line and the plain statement.
advice() {
  sed -n '/^Tường lửa do .* quản lý/,/^Quy tắc này cho vào/p' "$report" | sed '1d;$d'
}
# Runs an advised command as printed, without its "sudo", the way a shell
# runs the line that the user copies.
apply() {
  echo "applying: $1"
  bash -c "$1" || fail "the advised command failed: $1"
}
# ufw's status while it is off, into the fixtures folder.
capture_off() {
  [ -n "$fixtures" ] && [ "$tool" = ufw ] || return 0
  mkdir -p "$fixtures"
  LC_ALL=C ufw status >"$fixtures/ufw-off.ufw-status"
}
# What the doctor reads of ROW's rule set, as the tools list it, into the
# fixtures' rows folder.
capture_row() {
  [ -n "$fixtures" ] || return 0
  local rows=$fixtures/rows
  mkdir -p "$rows"
  LC_ALL=C nft -j list ruleset >"$rows/$1.nft.json"
  case $tool in
    iptables | ufw) LC_ALL=C iptables-nft-save >"$rows/$1.iptables-save" ;;
    iptables-legacy) LC_ALL=C iptables-legacy-save >"$rows/$1.iptables-legacy-save" ;;
  esac
  case $tool in
    iptables | ufw | iptables-legacy) LC_ALL=C iptables -V >"$rows/$1.iptables-version" ;;
  esac
  [ ! -f /etc/nftables.conf ] || cp /etc/nftables.conf "$rows/$1.nftables.conf"
  case $tool in
    ufw) LC_ALL=C ufw status >"$rows/$1.ufw-status" ;;
    firewalld)
      LC_ALL=C firewall-cmd --state >"$rows/$1.firewalld-state" 2>&1 || true
      LC_ALL=C firewall-cmd --get-default-zone >"$rows/$1.firewalld-zone" ;;
  esac
}
# The settings file of the doctor's runs names ADDRESS as the remembered
# server, until the next row.
remember_server() {
  mkdir -p "$work/app"
  printf '{\n  "server": "%s"\n}\n' "$1" >"$work/app/vorn_viewer.json"
}

# --- The rows -------------------------------------------------------------------
results=$work/results
: >"$results"
row_failures=0
print_results() {
  echo "=== $tool: the table's rows (what the row says; what happened)"
  cat "$results"
}

# The table's KERNEL and DOCTOR columns of ROW.
row_of() {
  firewall_table | awk -v row="$1" '$1 == row { $1 = ""; $2 = ""; sub(/^ +/, ""); print }'
}

# Holds what the kernel and the doctor did with the rule set in place to
# ROW's line of the table, and records the row.
check_row() {
  local row=$1 row_kernel row_doctor did said verdict line mark=ok
  read -r row_kernel row_doctor <<<"$(row_of "$row")"
  [ -n "$row_kernel" ] || fail "$row is not in the table"
  capture_row "$row"
  did=$(kernel_outcome)
  run_doctor "row-$row"
  said=$(doctor_verdict)
  verdict=$row_kernel
  [ "$row_doctor" = = ] || verdict=${row_doctor%%:*}
  [ "$did" = "$row_kernel" ] || mark=FAIL
  [ "$said" = "$verdict" ] || mark=FAIL
  if declare -F "expect_${row//-/_}" >/dev/null; then
    while IFS= read -r line; do
      grep -qF -- "$line" "$report" || { mark=FAIL; echo "the report lacks: $line"; }
    done < <("expect_${row//-/_}")
  fi
  if [ -n "$sections" ]; then
    mkdir -p "$sections"
    sed -n '/^== Tường lửa ==/,/^$/p' "$report" >"$sections/$row.txt"
  fi
  printf '%-4s %-26s kernel: %-8s %-8s doctor: %-11s %s\n' \
    "$mark" "$row" "$row_kernel" "$did" "$verdict" "$said" >>"$results"
  if [ "$mark" = FAIL ]; then
    row_failures=$((row_failures + 1))
    sed -n '/^== Tường lửa ==/,/^$/p' "$report"
  fi
  if [ -n "$fixtures" ]; then
    printf '%s\t%s\t%s\n' "$row" "$did" "$row_doctor" >>"$fixtures/rows/outcomes.tsv"
  fi
  tail -1 "$results"
}

# Empties the rule sets, so that each row starts from none, without the
# nftables service's file and the settings file of an earlier row.
reset_rules() {
  nft flush ruleset
  rm -f /etc/nftables.conf "$work/app/vorn_viewer.json"
  if [ "$tool" = iptables-legacy ]; then
    iptables-legacy -F && iptables-legacy -X
    iptables-legacy -P INPUT ACCEPT && iptables-legacy -P FORWARD ACCEPT
  fi
}

# Loads ROW's rule set with its tools.
load_row() {
  local name=${1//-/_}
  reset_rules
  if declare -F "nft_$name" >/dev/null; then
    "nft_$name" | nft -f - || fail "$1: nft did not load its rule set"
  fi
  if declare -F "iptables_$name" >/dev/null; then
    "iptables_$name" | iptables-nft-restore || fail "$1: iptables-nft-restore did not load its rule set"
  fi
  if declare -F "legacy_$name" >/dev/null; then
    # Never a module: the kernel was found to offer the table as it is.
    "legacy_$name" | iptables-legacy-restore -M /bin/false ||
      fail "$1: iptables-legacy-restore did not load its rule set"
  fi
  if declare -F "conf_$name" >/dev/null; then
    "conf_$name" >/etc/nftables.conf
    nft -f /etc/nftables.conf || fail "$1: nft did not load /etc/nftables.conf"
  fi
  if declare -F "prepare_$name" >/dev/null; then
    "prepare_$name" || fail "$1: its preparation failed"
  fi
}

# --- Each tool: its dropping policy, and how it reloads its saved rules ----------
case $tool in
  nftables)
    tool_name=nftables
    conf=/etc/nftables.conf
    drop() {
      cat >"$conf" <<'EOF'
#!/usr/sbin/nft -f

flush ruleset

table inet filter {
	chain input {
		type filter hook input priority filter; policy drop;
		ct state established,related accept
		iif "lo" accept
	}
}
EOF
      nft -f "$conf"
    }
    reload() { nft flush ruleset && nft -f "$conf"; } ;;
  iptables)
    tool_name=iptables
    command -v iptables >/dev/null || fail "iptables is not in its tree"
    iptables -V | grep -q nf_tables || fail "iptables is not the nft backend: $(iptables -V)"
    drop() {
      iptables -P INPUT DROP
      iptables -A INPUT -m conntrack --ctstate ESTABLISHED,RELATED -j ACCEPT
      iptables -A INPUT -i lo -j ACCEPT
    }
    reload() {
      iptables -F && iptables -X && iptables -P INPUT ACCEPT
      iptables-restore </etc/iptables/rules.v4
    } ;;
  ufw)
    tool_name=ufw
    command -v ufw >/dev/null || fail "ufw is not in its tree"
    drop() { ufw --force enable >/dev/null; }
    reload() { ufw reload >/dev/null; } ;;
  firewalld)
    tool_name=firewalld
    command -v firewalld >/dev/null || fail "firewalld is not in its tree"
    grep -q '^FirewallBackend=nftables' /etc/firewalld/firewalld.conf ||
      fail "firewalld's backend is not nftables"
    # A system bus of its own, with no services to start on demand (this
    # machine's would be started otherwise).
    cat >"$work/system-bus.conf" <<'EOF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
EOF
    dbus-daemon --config-file="$work/system-bus.conf" --nofork --nopidfile >"$work/dbus.log" 2>&1 &
    daemons+=($!)
    for _ in $(seq 100); do [ -S /run/dbus/system_bus_socket ] && break; sleep 0.1; done
    drop() {
      firewalld --nofork --nopid >"$work/firewalld.log" 2>&1 &
      daemons+=($!)
      for _ in $(seq 300); do
        [ "$(firewall-cmd --state 2>/dev/null)" = running ] && return 0
        sleep 0.1
      done
      cat "$work/firewalld.log"
      fail "firewalld did not start"
    }
    reload() { firewall-cmd --reload >/dev/null; } ;;
  iptables-legacy)
    command -v iptables-legacy >/dev/null || fail "iptables-legacy is not in its tree"
    iptables-legacy -V | grep -q legacy || fail "iptables-legacy is not legacy: $(iptables-legacy -V)" ;;
  *) fail "unknown tool" ;;
esac

# --- The tool's own flow: its dropping policy, then the doctor's advice -----------
# The advice that the report gives for the tool, applied as printed.
apply_advice() {
  local line file hook rule
  while IFS= read -r line; do
    case $line in
      "  thêm vào chuỗi "*)
        # "  thêm vào chuỗi CHAIN trong FILE, ngay sau dòng "type filter hook input ...", dòng: LINE"
        file=$(sed -n 's/^  thêm vào chuỗi .* trong \([^ ,]*\), ngay sau dòng.*$/\1/p' <<<"$line")
        hook=$(sed -n 's/^.*, ngay sau dòng "\(type [a-z]* hook [a-z]*\) \.\.\.", dòng: .*$/\1/p' <<<"$line")
        rule=${line#*dòng: }
        [ -n "$file" ] && [ -n "$hook" ] || fail "the advice names no file or no line: $line"
        echo "adding to $file after \"$hook\": $rule"
        sed -i "/$hook/a\\		$rule" "$file"
        saved_rule=$rule ;;
      "  sudo "*) apply "${line#  sudo }" ;;
    esac
  done < <(advice)
}

# The advised rule moved into a chain that the input chain jumps to: the
# doctor still finds it in place.
check_jumped_rule() {
  case $tool in
    nftables)
      sed -i "/$(printf '%s' "$saved_rule" | sed 's/[][\/.*^$]/\\&/g')/d" "$conf"
      cat >>"$conf" <<EOF
table inet filter {
	chain discovery {
		$saved_rule
	}
	chain input {
		jump discovery
	}
}
EOF
      reload ;;
    iptables)
      # iptables keeps one rule per source network.
      iptables -N discovery
      local listed
      while read -r listed; do
        # shellcheck disable=SC2086
        iptables -A discovery ${listed#-A INPUT }
        # shellcheck disable=SC2086
        iptables -D INPUT ${listed#-A INPUT }
      done < <(iptables -S INPUT | grep -- '--sport 8201')
      iptables -I INPUT -j discovery ;;
    *) return 0 ;;
  esac
  expect_found "$found_url" "the rule in a jumped-to chain"
  run_doctor jumped
  report_has "Không cần thêm quy tắc nào trên máy này."
  if [ "$tool" = nftables ]; then
    report_has "udp dport 32768-60999 accept (chuỗi inet filter discovery)"
  else
    report_has "    đã có quy tắc cho phép phản hồi dò tìm: -A discovery -s 10.88.1.0/24"
  fi
  echo "ok: the rule in a jumped-to chain is recognised"
}

# What the advised rule does not let in: a reply from another source port,
# or from a network outside the rule's. The server host ends on 10.88.9.2.
check_rule_is_narrow() {
  # The server host rewrites 8201 to 8202.
  on_server nft -f - <<'EOF'
table ip rewrite {
  chain postrouting {
    type nat hook postrouting priority srcnat; policy accept;
    udp sport 8201 snat to 10.88.1.2:8202
  }
}
EOF
  expect_nothing "reply from source port 8202, with the rule"
  on_server nft delete table ip rewrite
  # The server host moves to 10.88.9.2/24, still on the same wire.
  on_server ip addr del 10.88.1.2/24 dev srv0
  on_server ip addr add 10.88.9.2/24 dev srv0
  on_server ip route add 10.88.1.0/24 dev srv0
  ip route add 10.88.9.0/24 dev ws0
  expect_nothing "reply from 10.88.9.2, with the rule"
}

tool_flow() {
  reset_rules
  expect_found "$found_url" "no firewall"
  capture_off
  drop
  expect_nothing "dropping policy"
  check_row "$tool-default"
  show_firewall "the doctor's report before the rule"
  report_has "Tường lửa do $tool_name quản lý. Để cho phản hồi dò tìm vào từ các mạng 10.88.1.0/24, 10.88.2.0/24:"
  report_has "Quy tắc này cho vào mọi gói UDP từ cổng 8201 của bất kỳ máy nào trong 10.88.1.0/24, 10.88.2.0/24 tới mọi cổng trong dải 32768-60999"

  apply_advice
  expect_found "$found_url" "with the advised rule"
  check_row "$tool-advised"
  show_firewall "the doctor's report with the rule in place"
  report_has "    đã có quy tắc cho phép phản hồi dò tìm: "
  report_has "Không cần thêm quy tắc nào trên máy này."
  report_has "Trình khởi chạy sẽ tìm thấy $found_url qua dò tìm"
  echo "ok: the doctor says that the rule is in place"

  reload || fail "the tool did not reload its saved rules"
  expect_found "$found_url" "after the tool reloaded its saved rules"
  check_jumped_rule
  check_rule_is_narrow
}

# --- The table's rows of this tool, then its own flow -------------------------------
while read -r row row_tool _; do
  [ "$row_tool" = "$tool" ] || continue
  case $row in
    "$tool-default" | "$tool-advised") ;;  # the tool's own flow, below
    *)
      load_row "$row"
      check_row "$row"
      if declare -F "finish_${row//-/_}" >/dev/null; then
        "finish_${row//-/_}" || fail "$row: what it changed could not be undone"
      fi ;;
  esac
done < <(firewall_table)
if declare -F drop >/dev/null; then
  tool_flow
fi
[ "$row_failures" -eq 0 ] || fail "$row_failures row(s) of the table"
print_results
echo "PASS $tool"
