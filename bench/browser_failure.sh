#!/usr/bin/env bash
# How long a browser takes to fail when it cannot open a window: the figure
# behind the launcher's wait after starting the browser (README, "When the
# browser fails at once"). Each run starts the browser as the launcher does,
# with the launcher's nine arguments and a fresh profile folder, but with
# neither DISPLAY nor WAYLAND_DISPLAY (XDG_SESSION_TYPE=tty, as on a text
# console), and times it from start to exit. As root it measures twice:
# first as root (Chromium refuses to run as root and exits), then as the
# user "nobody" (no display).
#
# usage: bench/browser_failure.sh [-n RUNS] [BROWSER]
#   RUNS     runs of each kind (default 10)
#   BROWSER  the browser to start (default: chromium on PATH)
#
# Runs in a network namespace of its own (unshare -n as root, unshare -rn
# otherwise), with loopback alone, so the browser reaches nothing. It is a
# measurement, not a test: run it idle, and again with load beside it (for
# example `ctest --preset release -j2` in another shell).
set -euo pipefail

runs=10
while getopts "n:h" option; do
  case $option in
    n) runs=$OPTARG ;;
    *) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "bench/browser_failure.sh: -n takes a positive number" >&2; exit 2; }
browser=${1:-$(command -v chromium || true)}
[ -n "$browser" ] && [ -x "$browser" ] || {
  echo "bench/browser_failure.sh: no browser (chromium: scripts/deps.sh test installs it)" >&2
  exit 1
}

netns_id() { stat -L -c %i /proc/self/ns/net; }
if [ "${VORN_BENCH_INSIDE:-}" != 1 ]; then
  if [ "$(id -u)" -eq 0 ]; then unshare_flags=-n; else unshare_flags=-rn; fi
  exec env VORN_BENCH_INSIDE=1 VORN_OUTER_NETNS="$(netns_id)" \
    unshare "$unshare_flags" -- "$BASH" "$0" -n "$runs" "$browser"
fi
if [ -z "${VORN_OUTER_NETNS:-}" ] || [ "$(netns_id)" = "$VORN_OUTER_NETNS" ]; then
  echo "bench/browser_failure.sh: not in a network namespace of its own; nothing is run" >&2
  exit 1
fi
ip link set lo up

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
url=http://127.0.0.1:9

# One run as `$1` (root, or a user name): prints "MILLISECONDS STATUS".
measure() {
  local user=$1 home=$work/home-$1-$2 status=0
  mkdir -p "$home"
  local -a as=()
  if [ "$user" != root ]; then
    chown "$user" "$home"
    as=(setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups --)
  fi
  local start=$EPOCHREALTIME
  "${as[@]}" env -u DISPLAY -u WAYLAND_DISPLAY XDG_SESSION_TYPE=tty HOME="$home" \
    "$browser" --app="$url" --user-data-dir="$home/profile" --no-first-run \
    --no-default-browser-check --window-size=1440,900 \
    --unsafely-treat-insecure-origin-as-secure="$url" --disable-background-timer-throttling \
    --disable-renderer-backgrounding --disable-backgrounding-occluded-windows --class=vorn-viewer \
    </dev/null >"$home/output" 2>&1 || status=$?
  local end=$EPOCHREALTIME
  echo "$(((${end/./} - ${start/./}) / 1000)) $status"
}

kinds=()
if [ "$(id -u)" -eq 0 ]; then kinds=(root nobody); else kinds=("$(id -un)"); fi
echo "Browser: $browser ($("$browser" --version 2>/dev/null || echo "version unknown"))"
echo "Load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for kind in "${kinds[@]}"; do
  times=()
  statuses=()
  for ((i = 0; i < runs; i++)); do
    read -r ms status < <(measure "$kind" "$i")
    times+=("$ms")
    statuses+=("$status")
  done
  sorted=($(printf '%s\n' "${times[@]}" | sort -n))
  echo "as $kind: ${runs} runs, exit statuses {$(printf '%s\n' "${statuses[@]}" | sort -u | paste -sd,)}," \
    "ms: min ${sorted[0]}, median ${sorted[$((runs / 2))]}, max ${sorted[$((runs - 1))]}" \
    "(all: ${times[*]})"
  last=$work/home-$kind-$((runs - 1))/output
  echo "  why (last run): $(grep -m1 -E 'Missing X server|as root' "$last" || grep -m1 ERROR "$last" || true)"
done
echo "Load after: $(cut -d' ' -f1-3 /proc/loadavg)"
