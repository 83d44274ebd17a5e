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

server_pid=
stop_server() {
  [ -n "$server_pid" ] || return 0
  kill -TERM "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  echo "Demo server stopped."
}
trap stop_server EXIT

build/release/vorn-demo-server --bind 127.0.0.1 --port 0 --no-discovery >"$log" 2>&1 &
server_pid=$!

# The server prints its address once it accepts connections.
url=
for _ in $(seq 100); do
  url=$(sed -n 's|^vorn-demo-server: dashboard at \(http://[^,]*\),.*|\1|p' "$log")
  [ -n "$url" ] && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$url" ]; then
  # Without its server the launcher would go on to broadcast: do not run it.
  echo "The demo server did not start, so the launcher is not run." >&2
  cat "$log" >&2
  exit 1
fi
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
