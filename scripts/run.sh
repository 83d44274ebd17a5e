#!/usr/bin/env bash
# README's run command: a demo of the launcher. It builds the launcher and the
# demo server, starts the demo server on loopback and runs a copy of the
# launcher in build/demo/, beside a settings file that names that server. The
# launcher finds the server at once, so nothing is broadcast on the network,
# and the settings of the user's own launcher are left alone. The demo server
# keeps serving the dashboard until Enter or Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh build
cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)" --target vorn-viewer vorn-demo-server

demo=build/demo
log=$demo/server.log
mkdir -p "$demo"

. scripts/lib/demo_server.sh
stop_server() {
  [ -n "$demo_server_pid" ] || return 0
  stop_demo_server
  echo "Demo server stopped."
}
trap stop_server EXIT

if ! start_demo_server build/release/vorn-demo-server "$log" \
    --bind 127.0.0.1 --port 0 --no-discovery; then
  # Without its server the launcher would go on to broadcast: do not run it.
  echo "The launcher is not run." >&2
  exit 1
fi
url=$demo_server_url
echo "Demo server: $url (log: $log)"

rm -f "$demo/vorn-viewer"
cp build/release/vorn-viewer "$demo/vorn-viewer"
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
  # Most likely no browser could be started: the dashboard can still be
  # opened by hand while the demo server runs.
  echo "The launcher ended with status $status; the dashboard is at $url." >&2
fi
echo "Press Enter or Ctrl-C to stop the demo server."
read -r _ || true
exit "$status"
