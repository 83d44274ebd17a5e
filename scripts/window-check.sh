#!/usr/bin/env bash
# The real-window check: the launcher opens the demo dashboard in Debian's
# Chromium under Xvfb, and, with no server to be found, asks for an address in
# a zenity window. A screenshot of each goes to the output folder:
#   dashboard.png  the app window on the demo dashboard
#   prompt.png     the zenity entry dialog
#
#   sudo scripts/window-check.sh [OUTPUT_DIR]     (default docs/screenshots)
#
# It needs root. Each of the two runs happens in network, PID and mount
# namespaces of its own: only loopback exists there, so nothing the launcher
# broadcasts or the browser tries to reach leaves the namespace, and every
# process started in it ends with it. The launcher and the browser run as an
# unprivileged user id (VORN_WINDOW_UID, default 64123) with a home folder of
# its own, since Chromium refuses to run as root without --no-sandbox, which
# the launcher does not pass. Chromium and ImageMagick are installed when
# missing (scripts/deps.sh window); they are large, so this check is not part
# of the test suite or CI.
# Exit status: 0 when both screenshots were taken, 1 otherwise.
set -euo pipefail

# --- Inside the namespaces: one run, "dashboard" or "prompt". --------------
if [ "${1:-}" = --inside ]; then
  mode=$2 work=$3 uid=$4
  ip link set lo up

  # Xvfb picks a free display and writes its number once it accepts clients.
  # It is stopped by its id at the end, so that it removes its lock file in
  # /tmp, which the namespaces share with the machine.
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/$mode-display" \
    >"$work/$mode-xvfb.log" 2>&1 &
  xvfb=$!
  trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null || true' EXIT
  for _ in $(seq 100); do
    [ -s "$work/$mode-display" ] && break
    sleep 0.1
  done
  [ -s "$work/$mode-display" ] || { echo "Xvfb did not start"; cat "$work/$mode-xvfb.log"; exit 1; }
  display=:$(cat "$work/$mode-display")

  # The launcher and whatever it starts run as the unprivileged user, with
  # nothing of root's environment.
  as_user() {
    setpriv --reuid="$uid" --regid="$uid" --clear-groups \
      env -i HOME="$work/$mode-home" PATH=/usr/bin:/bin DISPLAY="$display" LANG=C.UTF-8 "$@"
  }
  # Prints the id of the first visible window whose name matches, waiting
  # for it at most $2 seconds.
  window_named() {
    local id
    for _ in $(seq $(($2 * 10))); do
      id=$(DISPLAY=$display xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1) || true
      [ -n "$id" ] && { echo "$id"; return 0; }
      sleep 0.1
    done
    return 1
  }

  if [ "$mode" = dashboard ]; then
    . "$(dirname "$0")/lib/demo_server.sh"
    start_demo_server "$work/app/vorn-demo-server" "$work/server.log" \
      --bind 127.0.0.1 --port 0 --no-discovery 2>&1 || exit 1
    url=$demo_server_url
    echo "demo server: $url"
    printf '{\n  "server": "%s"\n}' "$url" >"$work/app/vorn_viewer.json"

    status=0
    as_user "$work/app/vorn-viewer" || status=$?
    echo "launcher exit status: $status (0 expected: the browser was started)"
    [ "$status" -eq 0 ] || exit 1
    # The window takes the page's title once the dashboard has loaded.
    if ! id=$(window_named "Bảng điều khiển VORN" 90); then
      echo "no window showed the dashboard"; cat "$work/server.log"; exit 1
    fi
    sleep 4  # the page fills in its figures from the server
    DISPLAY=$display import -window "$id" -resize 960x -depth 8 -colors 256 -strip "$work/dashboard.png"
    echo "demo server log:"
    sed 's/^/  /' "$work/server.log"
  else
    # No settings file and no server: after discovery's wait, the prompt.
    as_user "$work/app/vorn-viewer" >"$work/prompt-launcher.log" 2>&1 &
    launcher=$!
    if ! id=$(window_named '^VORN Viewer$' 30); then
      echo "no zenity window appeared"; cat "$work/prompt-launcher.log"; exit 1
    fi
    sleep 1
    DISPLAY=$display import -window "$id" -strip "$work/prompt.png"
    # Cancelling ends the launcher with status 1 and no message. There is no
    # window manager to give the dialog the focus, so it is given directly.
    DISPLAY=$display xdotool windowfocus "$id" 2>/dev/null || true
    sleep 0.3
    DISPLAY=$display xdotool key Escape
    for _ in $(seq 100); do kill -0 "$launcher" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$launcher" 2>/dev/null; then
      echo "the dialog did not close on Escape; closing its window"
      DISPLAY=$display xdotool windowkill "$id" || true
    fi
    status=0
    wait "$launcher" || status=$?
    echo "launcher exit status after cancelling the prompt: $status (1 expected)"
  fi
  exit 0
fi

# --- Outside: build, prepare, run both, keep the pictures. -------------------
cd "$(dirname "$0")/.."
out_dir=${1:-docs/screenshots}
if [ "$(id -u)" -ne 0 ]; then
  echo "$0 needs root (network namespaces and an unprivileged user id): sudo $0" >&2
  exit 1
fi
uid=${VORN_WINDOW_UID:-64123}

scripts/deps.sh window
cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)" --target vorn-viewer vorn-demo-server

work=$(mktemp -d /tmp/vorn-window.XXXXXX)
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM
chmod 755 "$work"
mkdir -p "$work/app" "$work/dashboard-home" "$work/prompt-home"
chown "$uid:$uid" "$work/dashboard-home" "$work/prompt-home"
cp build/release/vorn-viewer build/release/vorn-demo-server "$work/app/"
self=$(realpath "$0")

failed=0
for mode in dashboard prompt; do
  echo "=== $mode"
  # The settings file of the dashboard run must not be found by the prompt run.
  rm -f "$work/app/vorn_viewer.json"
  unshare --net --pid --fork --mount --mount-proc "$self" --inside "$mode" "$work" "$uid" ||
    failed=1
done

mkdir -p "$out_dir"
for picture in dashboard prompt; do
  if [ -s "$work/$picture.png" ]; then
    cp "$work/$picture.png" "$out_dir/$picture.png"
    echo "$out_dir/$picture.png: $(stat -c %s "$out_dir/$picture.png") bytes"
  else
    echo "FAIL: no $picture.png"
    failed=1
  fi
done
exit "$failed"
