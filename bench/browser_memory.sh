#!/usr/bin/env bash
# What an ordinary user can read of Debian's Chromium's memory while it shows
# the demo dashboard, the figures that chose the kiosk's memory limit:
#
#   - /proc/PID/smaps_rollup (Pss, Rss) of each of the browser's processes,
#     the sandboxed ones (zygotes, renderers) included, read as the browser's
#     own user and, for comparison, as root;
#   - the memory use of a cgroup made by root and given to the user (as
#     systemd gives a user's unit its own), read as the user: memory.current
#     and memory.stat on the unified hierarchy (cgroup v2), or
#     memory.usage_in_bytes and memory.stat where the memory controller is on
#     a v1 hierarchy.
#
# usage: sudo bench/browser_memory.sh [-t "SECONDS..."] [BUILD_DIR]
#   SECONDS    when to read, in seconds after the browser started (default
#              "60 300")
#   BUILD_DIR  a build holding vorn-demo-server (default build/release)
#
# The browser runs as an unprivileged user (VORN_WINDOW_UID, default 64123)
# under Xvfb (1920x1080), with a fresh profile, in network, PID and mount
# namespaces of the script's own: the demo server listens on the namespace's
# loopback, and there is no other interface. It is a measurement, not a test.
set -euo pipefail

times="60 300"
while [ "${1:-}" != --inside ] && getopts "t:h" option; do
  case $option in
    t) times=$OPTARG ;;
    *) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
readonly kUid=${VORN_WINDOW_UID:-64123}
self=$(realpath "$0")

# --- Inside the namespaces ----------------------------------------------------
if [ "${1:-}" = --inside ]; then
  build=$2 cgroup=$3 work=$4 times=$5
  mount -t tmpfs -o mode=1777 tmpfs /tmp
  ip link set lo up
  "$build/vorn-demo-server" --bind 127.0.0.1 --port 8210 --no-discovery >"$work/server.log" 2>&1 &
  Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1920x1080x24 3>"$work/display" \
    >"$work/xvfb.log" 2>&1 &
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
  as_user() { setpriv --reuid="$kUid" --regid="$kUid" --clear-groups "$@"; }
  # The browser's shell joins the cgroup first: everything it starts is in it.
  # The browser leads a process group of its own, as the kiosk starts it.
  as_user env -i HOME="$work/home" PATH=/usr/bin:/bin LANG=C.UTF-8 \
    DISPLAY=":$(cat "$work/display")" sh -c '
      echo $$ >"$1/cgroup.procs" && shift && exec setsid "$@"' sh "$cgroup" \
    chromium --disable-background-networking --disable-component-update --disable-sync \
    --no-first-run --user-data-dir="$work/home/profile" --kiosk \
    --window-position=0,0 --window-size=1921,1081 http://127.0.0.1:8210/ \
    >"$work/chromium.log" 2>&1 &
  browser=$!
  started=$SECONDS
  kib() { awk -v key="$1:" '$1 == key { print $2 }' 2>/dev/null; }
  for at in $times; do
    while [ $((SECONDS - started)) -lt "$at" ]; do sleep 1; done
    echo "== after ${at} s"
    printf '%-22s %7s %7s %10s %10s %10s\n' process pid group "Pss(user)" "Pss(root)" "Rss(root)"
    user_total=0 root_total=0 unreadable=0
    for pid in $(pgrep -u "$kUid" -f /usr/lib/chromium/chromium); do
      # Chromium rewrites its processes' titles: the arguments are one
      # string, separated by spaces.
      args=$(tr '\0 ' '\n\n' <"/proc/$pid/cmdline")
      type=$(sed -n 's/^--type=//p' <<<"$args" | head -n 1)
      [ -n "$type" ] || type=browser
      if [ "$type" = zygote ]; then
        type="zygote(sandboxed)"
        grep -qx -- --no-zygote-sandbox <<<"$args" && type="zygote(unsandboxed)"
      fi
      grep -qx -- '--extension-process' <<<"$args" && type=extension
      utility=$(sed -n 's/^--utility-sub-type=\(.*\)\.mojom\..*/\1/p' <<<"$args")
      [ -n "$utility" ] && type="utility:$utility"
      group=$(sed 's/.*) //' "/proc/$pid/stat" | cut -d ' ' -f 3)
      user_pss=$(as_user cat "/proc/$pid/smaps_rollup" 2>/dev/null | kib Pss) || true
      root_pss=$(kib Pss <"/proc/$pid/smaps_rollup")
      root_rss=$(kib Rss <"/proc/$pid/smaps_rollup")
      if [ -z "$user_pss" ]; then
        user_pss="-"
        unreadable=$((unreadable + 1))
      else
        user_total=$((user_total + user_pss))
      fi
      root_total=$((root_total + root_pss))
      printf '%-22s %7s %7s %10s %10s %10s\n' "$type" "$pid" "$group" "$user_pss" "$root_pss" "$root_rss"
    done
    echo "Pss total: $((user_total / 1024)) MiB read as the user ($unreadable processes unreadable)," \
      "$((root_total / 1024)) MiB as root"
    if [ -e "$cgroup/memory.current" ]; then
      current=$(as_user cat "$cgroup/memory.current")
      echo "cgroup memory.current (as the user): $((current / 1048576)) MiB"
      as_user cat "$cgroup/memory.stat" | awk '$1 ~ /^(anon|file|shmem|file_mapped|kernel)$/ {
        printf "  memory.stat %s: %d MiB\n", $1, $2 / 1048576 }'
    else
      usage=$(as_user cat "$cgroup/memory.usage_in_bytes")
      echo "cgroup v1 memory.usage_in_bytes (as the user): $((usage / 1048576)) MiB"
      as_user cat "$cgroup/memory.stat" | awk '$1 ~ /^(rss|cache|shmem|mapped_file)$/ {
        printf "  memory.stat %s: %d MiB\n", $1, $2 / 1048576 }'
    fi
  done
  kill -TERM "$browser"
  wait "$browser" || true
  exit 0
fi

# --- Outside ------------------------------------------------------------------
[ "$(id -u)" -eq 0 ] || { echo "bench/browser_memory.sh: run it as root (namespaces, a cgroup)" >&2; exit 1; }
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
[ -x "$build/vorn-demo-server" ] || { echo "no $build/vorn-demo-server: build the release preset" >&2; exit 1; }
for program in chromium Xvfb setpriv unshare pgrep; do
  command -v "$program" >/dev/null || { echo "missing $program: scripts/deps.sh test" >&2; exit 1; }
done
# The cgroup: on the unified hierarchy when it has the memory controller
# (Debian 12 and 13 under systemd), else on the memory controller's v1 one.
if grep -qw memory /sys/fs/cgroup/cgroup.controllers 2>/dev/null; then
  parent=/sys/fs/cgroup
elif [ -d /sys/fs/cgroup/memory ]; then
  parent=/sys/fs/cgroup/memory
else
  echo "no cgroup hierarchy with the memory controller" >&2
  exit 1
fi
cgroup=$(mktemp -d "$parent/vorn-browser-memory.XXXXXX")
work=$(mktemp -d /var/tmp/vorn-browser-memory.XXXXXX)
cleanup() {
  rm -rf "$work"
  rmdir "$cgroup" 2>/dev/null || true
}
trap cleanup EXIT
chmod 755 "$work"
install -d -o "$kUid" -g "$kUid" "$work/home"
chown "$kUid:$kUid" "$cgroup" "$cgroup/cgroup.procs"
echo "Chromium $(chromium --version 2>/dev/null | awk '{ print $2 }'), cgroup $cgroup, $(nproc) CPUs"
unshare --net --pid --fork --kill-child --mount --mount-proc "$self" --inside "$build" "$cgroup" "$work" "$times"
