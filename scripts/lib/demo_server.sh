# shellcheck shell=bash
# Starting the demo server from a script and waiting until it serves.
# Sourced, not run:
#   . scripts/lib/demo_server.sh
#   start_demo_server build/release/vorn-demo-server "$work/server.log" \
#     --bind 127.0.0.1 --port 0 --no-discovery || exit 1
#   trap stop_demo_server EXIT
#   echo "$demo_server_url"
#
# start_demo_server SERVER LOG [OPTION...]
#   Starts SERVER with the options, its output in LOG, in the background, and
#   waits at most 10 seconds for its line
#     vorn-demo-server: dashboard at http://ADDRESS:PORT, ...
#   On that line it sets demo_server_pid, demo_server_url (http://ADDRESS:PORT)
#   and demo_server_port, and returns 0. When the server exits first or stays
#   silent, it stops it, writes "the demo server did not start:" and LOG to
#   standard error, leaves demo_server_pid empty and returns 1.
# stop_demo_server
#   Stops the server started last (SIGTERM, then waits for it); nothing when
#   none runs. It returns 0 either way, so it can serve as an EXIT trap.

demo_server_pid=
demo_server_url=
demo_server_port=

start_demo_server() {
  local server=$1 log=$2
  shift 2
  "$server" "$@" >"$log" 2>&1 &
  demo_server_pid=$!
  demo_server_url=
  demo_server_port=
  local _
  for _ in $(seq 100); do
    demo_server_url=$(sed -n 's|^vorn-demo-server: dashboard at \(http://[^,]*\),.*|\1|p' "$log")
    [ -n "$demo_server_url" ] && break
    kill -0 "$demo_server_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$demo_server_url" ]; then
    stop_demo_server
    echo "the demo server did not start:" >&2
    cat "$log" >&2
    return 1
  fi
  # shellcheck disable=SC2034  # read by the scripts that source this one
  demo_server_port=${demo_server_url##*:}
  return 0
}

stop_demo_server() {
  [ -n "$demo_server_pid" ] || return 0
  kill -TERM "$demo_server_pid" 2>/dev/null || true
  wait "$demo_server_pid" 2>/dev/null || true
  demo_server_pid=
  return 0
}
