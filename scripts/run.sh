#!/usr/bin/env bash
# README's run command: a demo of the launcher. It builds the launcher and the
# demo server in build-demo/, a build folder of its own, starts the demo
# server on loopback and runs a copy of the launcher in build-demo/demo/,
# beside a settings file that names that server. The launcher finds the
# server at once, so nothing is broadcast on the network, and the settings of
# the user's own launcher are left alone. The demo server keeps serving the
# dashboard until Enter or Ctrl-C.
#
# The demo never builds or runs as root: Chromium-family browsers refuse to
# run as root. Under sudo, the script installs the missing packages as root
# and runs the rest as the user who called sudo, in that user's desktop
# session. As root without sudo it stops and says what to do.
set -euo pipefail
cd "$(dirname "$0")/.."

# The session variables that a browser and zenity need to reach the user's
# desktop. sudo drops some of them; those are found again where the session
# keeps them.
session_variables() {
  local uid=$1 home=$2 runtime=${XDG_RUNTIME_DIR:-} socket
  # Unset, or root's own: the user's is /run/user/UID.
  if [ -z "$runtime" ] || [ "$runtime" = /run/user/0 ]; then
    runtime=
    [ -d "/run/user/$uid" ] && runtime=/run/user/$uid
  fi
  [ -n "$runtime" ] && echo "XDG_RUNTIME_DIR=$runtime"
  [ -n "${DISPLAY:-}" ] && echo "DISPLAY=$DISPLAY"
  if [ -n "${XAUTHORITY:-}" ]; then
    echo "XAUTHORITY=$XAUTHORITY"
  elif [ -f "$home/.Xauthority" ]; then
    echo "XAUTHORITY=$home/.Xauthority"
  fi
  if [ -n "${WAYLAND_DISPLAY:-}" ]; then
    echo "WAYLAND_DISPLAY=$WAYLAND_DISPLAY"
  elif [ -n "$runtime" ]; then
    for socket in "$runtime"/wayland-[0-9]*; do
      [ -S "$socket" ] && { echo "WAYLAND_DISPLAY=${socket##*/}"; break; }
    done
  fi
  if [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    echo "DBUS_SESSION_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS"
  elif [ -n "$runtime" ] && [ -S "$runtime/bus" ]; then
    echo "DBUS_SESSION_BUS_ADDRESS=unix:path=$runtime/bus"
  fi
  return 0
}

if [ "$(id -u)" -eq 0 ]; then
  if [ -z "${SUDO_USER:-}" ] || [ "$SUDO_USER" = root ]; then
    echo "scripts/run.sh: not as root: Chromium-family browsers do not run as root." >&2
    echo "  Run it as your own user: scripts/run.sh (or sudo scripts/run.sh from your" >&2
    echo "  desktop session, which installs what is missing and then runs as you)." >&2
    exit 1
  fi
  scripts/deps.sh build
  user_uid=$(id -u "$SUDO_USER")
  user_home=$(getent passwd "$SUDO_USER" | cut -d: -f6)
  mapfile -t session < <(session_variables "$user_uid" "$user_home")
  echo "Running the demo as $SUDO_USER."
  exec runuser -u "$SUDO_USER" -- env -u SUDO_USER -u SUDO_UID -u SUDO_GID -u SUDO_COMMAND \
    HOME="$user_home" "${session[@]}" "$BASH" scripts/run.sh
fi

scripts/deps.sh build

build=build-demo
if ! mkdir -p "$build" 2>/dev/null || [ ! -w "$build" ]; then
  echo "scripts/run.sh: $(pwd)/$build cannot be written by $(id -un): the checkout must be writable by the user who runs the demo." >&2
  exit 1
fi
cmake --preset release -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target vorn-viewer vorn-demo-server

demo=$build/demo
log=$demo/server.log
mkdir -p "$demo"

. scripts/lib/demo_server.sh
stop_server() {
  [ -n "$demo_server_pid" ] || return 0
  stop_demo_server
  echo "Demo server stopped."
}
trap stop_server EXIT

if ! start_demo_server "$build/vorn-demo-server" "$log" \
    --bind 127.0.0.1 --port 0 --no-discovery; then
  # Without its server the launcher would go on to broadcast: do not run it.
  echo "The launcher is not run." >&2
  exit 1
fi
url=$demo_server_url
echo "Demo server: $url (log: $log)"

rm -f "$demo/vorn-viewer"
cp "$build/vorn-viewer" "$demo/vorn-viewer"
printf '{\n  "server": "%s"\n}' "$url" >"$demo/vorn_viewer.json"

# A proxy named in the environment must not take the probe of a loopback
# server, or the probe would fail and the launcher would broadcast.
export no_proxy="127.0.0.1${no_proxy:+,$no_proxy}"
export NO_PROXY="127.0.0.1${NO_PROXY:+,$NO_PROXY}"

echo "Running $demo/vorn-viewer"
status=0
"$demo/vorn-viewer" || status=$?
if [ "$status" -eq 0 ]; then
  echo "The dashboard opens at $url."
else
  # The launcher has said why (a dialog, or the console): the dashboard can
  # still be opened by hand while the demo server runs.
  echo "The launcher ended with status $status; the dashboard is at $url." >&2
fi
echo "Press Enter or Ctrl-C to stop the demo server."
read -r _ || true
exit "$status"
