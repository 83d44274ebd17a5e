#!/usr/bin/env bash
# Runs an installed launcher once against the demo server, inside a network
# namespace of its own, so that nothing reaches the host's network.
#   packaging/installed_launcher_test.sh BUILD_DIR [LAUNCHER]
# Without LAUNCHER it builds the Debian package from BUILD_DIR with cpack,
# extracts it into a throwaway root and runs the launcher found there. The
# demo server is BUILD_DIR/vorn-demo-server, on loopback. The launcher finds
# it through a settings file in a temporary configuration folder, and starts
# a stand-in browser that records its arguments. Its environment is made
# here: no proxy and no display of the caller's reach it.
# A launcher of another architecture (a cross build's) is started through the
# emulator that VORN_EMULATOR names (its words separated by spaces, e.g.
# "qemu-aarch64 -L /"), and the demo server is then VORN_DEMO_SERVER, a
# program of this machine.
# Exit status: 0 passed, 1 failed, 77 skipped (no namespace, or a tool is
# missing).
set -euo pipefail

build_dir=$(cd "${1:?usage: $0 BUILD_DIR [LAUNCHER]}" && pwd)
launcher=${2:-}
server=${VORN_DEMO_SERVER:-$build_dir/vorn-demo-server}
read -r -a emulator <<<"${VORN_EMULATOR:-}"
demo_server_lib=$(cd "$(dirname "$0")/.." && pwd)/scripts/lib/demo_server.sh

if [ "$(id -u)" -eq 0 ]; then
  in_namespace=(unshare -n)
else
  in_namespace=(unshare -rn)
fi
if ! "${in_namespace[@]}" true 2>/dev/null; then
  echo "SKIPPED: no network namespace can be made here, so the launcher is not run."
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ -z "$launcher" ]; then
  for tool in cpack dpkg-deb; do
    if ! command -v "$tool" >/dev/null; then
      echo "SKIPPED: missing $tool (scripts/deps.sh test installs it)"
      exit 77
    fi
  done
  if ! (cd "$build_dir" && cpack -G DEB -B "$work/package") >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    echo "FAIL: cpack"
    exit 1
  fi
  debs=("$work"/package/vorn-viewer_*.deb)
  echo "== dpkg-deb -x ${debs[0]##*/}"
  dpkg-deb -x "${debs[0]}" "$work/root"
  launcher=$work/root/usr/bin/vorn-viewer
fi
ls -l "$launcher"

mkdir -p "$work/bin" "$work/home" "$work/config/VORNViewer"
# Stand-in for the browser, first on PATH: it records its arguments.
cat >"$work/bin/google-chrome" <<EOF
#!/bin/sh
printf '%s\n' "\$@" >"$work/browser-args.tmp" && mv "$work/browser-args.tmp" "$work/browser-args"
EOF
chmod 755 "$work/bin/google-chrome"

# A sanitizer build of the launcher reads its options like the tests do.
sanitizer_env=()
for name in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
  [ -n "${!name:-}" ] && sanitizer_env+=("$name=${!name}")
done

echo "== The installed launcher, once, against the demo server (network namespace)"
status=0
"${in_namespace[@]}" bash -s "$launcher" "$server" "$work" "$demo_server_lib" "${#emulator[@]}" \
  "${emulator[@]}" "${sanitizer_env[@]}" <<'EOF' || status=$?
set -euo pipefail
launcher=$1 server=$2 work=$3
. "$4"
emulator=("${@:6:$5}")
shift $((5 + $5))
ip link set lo up
trap stop_demo_server EXIT
if ! start_demo_server "$server" "$work/server.log" --bind 127.0.0.1 --port 0 --no-discovery; then
  echo "FAIL: the demo server did not start"
  exit 1
fi
url=$demo_server_url
printf '{\n  "server": "%s"\n}' "$url" >"$work/config/VORNViewer/vorn_viewer.json"
echo "demo server: $url"

status=0
env -i "$@" PATH="$work/bin:/usr/bin:/bin" HOME="$work/home" XDG_CONFIG_HOME="$work/config" \
  "${emulator[@]}" "$launcher" </dev/null || status=$?
echo "launcher exit status: $status"
for _ in $(seq 50); do
  [ -e "$work/browser-args" ] && break
  sleep 0.1
done
echo "demo server log:"
sed 's/^/  /' "$work/server.log"
cat >"$work/expected-args" <<ARGS
--app=$url
--user-data-dir=$work/home/.vorn-viewer/profile
--no-first-run
--no-default-browser-check
--window-size=1440,900
--unsafely-treat-insecure-origin-as-secure=$url
--disable-background-timer-throttling
--disable-renderer-backgrounding
--disable-backgrounding-occluded-windows
--class=vorn-viewer
ARGS
if [ ! -e "$work/browser-args" ]; then
  echo "FAIL: the browser was not started"
  exit 1
fi
echo "browser arguments:"
sed 's/^/  /' "$work/browser-args"
diff -u "$work/expected-args" "$work/browser-args" || { echo "FAIL: browser arguments differ"; exit 1; }
[ "$status" -eq 0 ] || { echo "FAIL: the launcher exited with $status"; exit 1; }
EOF

# The browser is a stand-in: what is proven is the launcher's part, not a window.
if [ "$status" -eq 0 ]; then
  echo "== The installed launcher found the demo server and started the browser with the expected arguments."
else
  echo "== FAIL: the installed launcher did not start the browser with the expected arguments for the demo server."
  exit 1
fi
