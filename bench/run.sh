#!/usr/bin/env bash
# Benchmarks of the launcher against the curl command line, all measured in
# one run, each figure the median of several runs:
#
#   1. the launcher's whole run on the remembered path (start to exit, with a
#      browser that exits at once) against `curl -s` doing the same GET;
#   2. the discovery path (no settings file; a server that answers the
#      broadcast at once) against the remembered path;
#   3. the peak memory (max RSS) of the launcher's run against curl's;
#   4. timing precision: when a probe of a server that accepts and never
#      answers ends, and when discovery without a reply returns after its
#      2.5-second wait.
#
# usage: bench/run.sh [-n RUNS] [-p PRECISION_RUNS] [BUILD_DIR]
#   RUNS            runs of each command for figures 1 to 3 (default 31)
#   PRECISION_RUNS  runs of each measurement of figure 4 (default 5; each
#                   takes about 3 seconds)
#   BUILD_DIR       a build of the launcher, the demo server and bench/
#                   (default build/release: cmake --preset release &&
#                   cmake --build --preset release)
#
# Everything runs in a network namespace that the script makes for itself
# (as root: unshare -n; otherwise unshare -rn), with loopback and a bridge
# without ports for the broadcasts, so nothing reaches the machine's own
# network. The script installs nothing; it names what is missing. It is a
# measurement, not a test: the machine should be otherwise idle, and the
# load is printed with the figures.
set -euo pipefail

runs=31
precision_runs=5
while getopts "n:p:h" option; do
  case $option in
    n) runs=$OPTARG ;;
    p) precision_runs=$OPTARG ;;
    *) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[[ $runs =~ ^[1-9][0-9]*$ && $precision_runs =~ ^[1-9][0-9]*$ ]] || {
  echo "bench/run.sh: -n and -p take a positive number" >&2
  exit 2
}

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/release}" 2>/dev/null && pwd) || {
  echo "bench/run.sh: no build folder ${1:-$root/build/release}" >&2
  echo "  build it: cmake --preset release && cmake --build --preset release" >&2
  exit 1
}
launcher=$build/vorn-viewer
server=$build/vorn-demo-server
probe_once=$build/bench/probe_once
discover_once=$build/bench/discover_once
exit_at_once=$build/bench/exit_at_once

# --- What the run needs -------------------------------------------------------
missing=()
for program in curl ip unshare; do
  command -v "$program" >/dev/null || missing+=("$program")
done
/usr/bin/time --version >/dev/null 2>&1 || missing+=("GNU time (/usr/bin/time)")
if [ ${#missing[@]} -gt 0 ]; then
  echo "bench/run.sh: missing: ${missing[*]}" >&2
  echo "  Debian packages: curl iproute2 util-linux time (scripts/deps.sh test installs them)" >&2
  exit 1
fi
for file in "$launcher" "$server" "$probe_once" "$discover_once" "$exit_at_once"; do
  if [ ! -x "$file" ]; then
    echo "bench/run.sh: $file is missing" >&2
    echo "  build it: cmake --preset release && cmake --build --preset release" >&2
    exit 1
  fi
done

# --- Into a network namespace of its own -------------------------------------
netns_id() { stat -L -c %i /proc/self/ns/net; }
if [ "${VORN_BENCH_INSIDE:-}" != 1 ]; then
  outer=$(netns_id)
  if [ "$(id -u)" -eq 0 ]; then unshare_flags=-n; else unshare_flags=-rn; fi
  exec env VORN_BENCH_INSIDE=1 VORN_OUTER_NETNS="$outer" \
    unshare "$unshare_flags" -- "$BASH" "$root/bench/run.sh" -n "$runs" -p "$precision_runs" "$build"
fi
if [ -z "${VORN_OUTER_NETNS:-}" ] || [ "$(netns_id)" = "$VORN_OUTER_NETNS" ]; then
  echo "bench/run.sh: not in a network namespace of its own; nothing is run" >&2
  exit 1
fi
ip link set lo up
# A bridge without ports has a broadcast address and needs no peer; where
# the kernel has no bridges, a veth whose peer stays down does the same.
ip link add vorn0 type bridge 2>/dev/null || ip link add vorn0 type veth peer name vorn0p
ip addr add 10.77.0.1/24 dev vorn0
ip link set vorn0 up
ip route add 255.255.255.255/32 dev vorn0
if ip route show default | grep -q .; then
  echo "bench/run.sh: the namespace has a default route; nothing is run" >&2
  exit 1
fi

# --- The stage ---------------------------------------------------------------
. "$root/scripts/lib/demo_server.sh"
work=$(mktemp -d)
cleanup() {
  stop_demo_server
  rm -rf "$work"
}
trap cleanup EXIT

curl_bin=$(command -v curl)
time_bin=/usr/bin/time

# The same bare environment for every command: no proxy, an empty home and
# configuration folder, and a browser that exits at once (exit_at_once)
# first on PATH.
mkdir -p "$work/bin" "$work/home" "$work/config" "$work/remembered" "$work/discovery"
ln -s "$exit_at_once" "$work/bin/google-chrome"
unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
export HOME=$work/home XDG_CONFIG_HOME=$work/config PATH=$work/bin:/usr/bin:/bin

start_demo_server "$server" "$work/server.log" --bind 0.0.0.0 --port 0 || exit 1
port=$demo_server_port
url=http://127.0.0.1:$port

cp "$launcher" "$work/remembered/vorn-viewer"
cp "$launcher" "$work/discovery/vorn-viewer"
printf '{\n  "server": "%s"\n}\n' "$url" >"$work/remembered/vorn_viewer.json"
saved=$work/discovery/vorn_viewer.json

fail() {
  echo "bench/run.sh: $*" >&2
  exit 1
}
# The commands measured; standard output goes to the null device.
cmd_curl=("$curl_bin" -s "$url/healthz")
cmd_remembered=("$work/remembered/vorn-viewer")
cmd_discovery=("$work/discovery/vorn-viewer")
# Runs one; a discovery run must have found the server by broadcast and
# saved it, which is then removed so that the next run discovers again.
run() {
  local -n command=cmd_$1
  "${command[@]}" >/dev/null || fail "a run of '${command[*]}' failed"
}
check_discovered() {
  local found
  found=$(sed -n 's|.*"server": *"\([^"]*\)".*|\1|p' "$saved" 2>/dev/null || true)
  [ "$found" = "http://10.77.0.1:$port" ] ||
    fail "the discovery run saved '$found', not http://10.77.0.1:$port"
  rm -f "$saved"
}

[ "$("$curl_bin" -s "$url/healthz")" = '{"ok":true}' ] ||
  fail "curl did not get {\"ok\":true} from $url/healthz"
run remembered
run discovery
check_discovered

# --- Measurements ------------------------------------------------------------
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
echo "Measuring: $runs runs of each command, $precision_runs of each precision figure; load $load_before"

declare -A seconds_of=() peak_of=()
# One run of `$1`, timed in microseconds by bash's own clock, so that no
# timing program is started around it.
time_run() {
  local start=$EPOCHREALTIME
  run "$1"
  local end=$EPOCHREALTIME
  seconds_of[$1]+="$((${end/./} - ${start/./})) "
}
# One run of `$1` under GNU time, for its maximum resident set size in KiB.
peak_run() {
  local -n command=cmd_$1
  "$time_bin" -f %M -o "$work/peak" "${command[@]}" >/dev/null ||
    fail "a run of '${command[*]}' failed"
  peak_of[$1]+="$(cat "$work/peak") "
}

kinds=(curl remembered discovery)
for _ in 1 2 3; do  # warm the page cache and the server
  for kind in "${kinds[@]}"; do
    run "$kind"
    [ "$kind" != discovery ] || check_discovered
  done
done
for measure in time_run peak_run; do
  for ((i = 0; i < runs; i++)); do
    # A different order each round, so that no command always follows another.
    for ((k = 0; k < 3; k++)); do
      kind=${kinds[$(((i + k) % 3))]}
      "$measure" "$kind"
      [ "$kind" != discovery ] || check_discovered
    done
  done
done

stalled=()
for ((i = 0; i < precision_runs; i++)); do
  stalled+=("$("$probe_once" --stalled | cut -d' ' -f2 || true)")
done
# Without a server nothing answers the broadcast.
stop_demo_server
no_reply=()
for ((i = 0; i < precision_runs; i++)); do
  no_reply+=("$("$discover_once" 2500 | cut -d' ' -f2 || true)")
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# --- Figures -----------------------------------------------------------------
median() { tr ' ' '\n' | grep . | sort -g | awk '{v[NR] = $1} END {
  if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
range() { tr ' ' '\n' | grep . | sort -g | awk 'NR == 1 {lo = $1} {hi = $1} END {print lo "-" hi}'; }

t_curl=$(median <<<"${seconds_of[curl]}")
t_rem=$(median <<<"${seconds_of[remembered]}")
t_disc=$(median <<<"${seconds_of[discovery]}")
m_curl=$(median <<<"${peak_of[curl]}")
m_rem=$(median <<<"${peak_of[remembered]}")
s_med=$(median <<<"${stalled[*]}")
s_range=$(range <<<"${stalled[*]}")
n_med=$(median <<<"${no_reply[*]}")
n_range=$(range <<<"${no_reply[*]}")

verdict() { if awk "BEGIN {exit !($1)}"; then echo met; else echo MISSED; fi; }
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null || true)

echo
echo "Machine: $(nproc) CPUs, ${cpu:-unknown CPU}; kernel $(uname -r)"
echo "Load (1, 5, 15 min): $load_before before, $load_after after"
echo "Build: $build (${build_type:-unknown type}); $("$curl_bin" --version | head -1 | cut -d' ' -f1-2)"
echo "Medians of $runs runs (of $precision_runs for the last two), range in brackets"
echo
awk -v tc="$t_curl" -v tr="$t_rem" -v td="$t_disc" -v mc="$m_curl" -v mr="$m_rem" \
    -v rc="$(range <<<"${seconds_of[curl]}")" -v rr="$(range <<<"${seconds_of[remembered]}")" \
    -v rd="$(range <<<"${seconds_of[discovery]}")" -v pc="$(range <<<"${peak_of[curl]}")" \
    -v pr="$(range <<<"${peak_of[remembered]}")" \
    -v sm="$s_med" -v sr="$s_range" -v nm="$n_med" -v nr="$n_range" \
    -v v1="$(verdict "$t_rem / $t_curl <= 1.1")" -v v2="$(verdict "($t_disc - $t_rem) / 1000 <= 20")" \
    -v v3="$(verdict "$m_rem / $m_curl <= 1.1")" -v v4="$(verdict "$s_med >= 3.0 && $s_med <= 3.1")" \
    -v v5="$(verdict "$n_med - 2.5 <= 0.1")" '
function ms(us) { return sprintf("%.1f ms", us / 1000) }
function span(r, unit, scale,  p) {
  split(r, p, "-")
  return sprintf("[%.*f-%.*f]", unit, p[1] / scale, unit, p[2] / scale)
}
function row(a, b, c, d, e) { printf "| %-38s | %-24s | %-32s | %-13s | %-17s |\n", a, b, c, d, e }
BEGIN {
  row("Figure", "Launcher", "Against", "Ratio / diff.", "Target")
  row("--------------------------------------", "------------------------",
      "--------------------------------", "-------------", "-----------------")
  row("Whole run, remembered path", ms(tr) " " span(rr, 1, 1000),
      "curl -s: " ms(tc) " " span(rc, 1, 1000), sprintf("%.3f", tr / tc), "<= 1.10 " v1)
  row("Whole run, discovery path", ms(td) " " span(rd, 1, 1000), "remembered path: " ms(tr),
      sprintf("%+.1f ms", (td - tr) / 1000), "<= +20 ms " v2)
  row("Peak memory (max RSS)", mr " KiB " span(pr, 0, 1), "curl -s: " mc " KiB " span(pc, 0, 1),
      sprintf("%.3f", mr / mc), "<= 1.10 " v3)
  row("Probe of a stalled server ends after", sprintf("%.3f s ", sm) span(sr, 3, 1), "", "",
      "3.0-3.1 s " v4)
  row("Discovery without a reply returns", sprintf("%.3f s ", nm) span(nr, 3, 1), "its wait: 2.5 s",
      sprintf("%+.3f s", nm - 2.5), "<= +0.1 s " v5)
}'
