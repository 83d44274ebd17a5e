#!/usr/bin/env bash
# Builds the Debian package, checks it (packaging/package_test.sh), installs
# it, and runs the installed launcher once against the demo server inside a
# network namespace of its own, so that nothing reaches the host's network.
#   scripts/check-package.sh             extract the package into a throwaway root
#   scripts/check-package.sh --install   install it into this machine with dpkg -i (root)
# The package is left in build/package/. The run uses a stand-in browser that
# records its arguments, and settings in a temporary configuration folder.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=extract
case "${1:-}" in
  "") ;;
  --install) mode=install ;;
  *) echo "usage: $0 [--install]" >&2; exit 2 ;;
esac

scripts/deps.sh test
cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)"

echo "=== Package checks"
packaging/package_test.sh build/release build/package
debs=(build/package/vorn-viewer_*.deb)
deb=$(realpath "${debs[0]}")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ "$mode" = install ]; then
  echo "=== dpkg -i $deb"
  dpkg -i "$deb"
  launcher=/usr/bin/vorn-viewer
else
  echo "=== dpkg-deb -x into $work/root"
  dpkg-deb -x "$deb" "$work/root"
  launcher=$work/root/usr/bin/vorn-viewer
fi
ls -l "$launcher"

if [ "$(id -u)" -eq 0 ]; then
  in_namespace=(unshare -n)
else
  in_namespace=(unshare -rn)
fi
if ! "${in_namespace[@]}" true 2>/dev/null; then
  echo "SKIPPED: no network namespace can be made here, so the launcher is not run."
  exit 0
fi

echo "=== The installed launcher, once, against the demo server (network namespace)"
mkdir -p "$work/bin" "$work/home" "$work/config/VORNViewer"
# Stand-in for the browser, found first on PATH: it records its arguments.
cat >"$work/bin/google-chrome" <<EOF
#!/bin/sh
printf '%s\n' "\$@" >"$work/browser-args.tmp" && mv "$work/browser-args.tmp" "$work/browser-args"
EOF
chmod 755 "$work/bin/google-chrome"

status=0
"${in_namespace[@]}" bash -s "$launcher" "$(realpath build/release/vorn-demo-server)" "$work" \
  <<'EOF' || status=$?
set -euo pipefail
launcher=$1 server=$2 work=$3
ip link set lo up
"$server" --bind 127.0.0.1 --port 0 --no-discovery >"$work/server.log" 2>&1 &
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null || true' EXIT
url=
for _ in $(seq 100); do
  url=$(sed -n 's|^vorn-demo-server: dashboard at \(http://[^,]*\),.*|\1|p' "$work/server.log")
  [ -n "$url" ] && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$url" ]; then
  echo "FAIL: the demo server did not start"; cat "$work/server.log"; exit 1
fi
printf '{\n  "server": "%s"\n}' "$url" >"$work/config/VORNViewer/vorn_viewer.json"
echo "demo server: $url"

status=0
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work/home" XDG_CONFIG_HOME="$work/config" \
  PATH="$work/bin:/usr/bin:/bin" "$launcher" </dev/null || status=$?
echo "launcher exit status: $status"
for _ in $(seq 50); do
  [ -e "$work/browser-args" ] && break
  sleep 0.1
done
echo "browser arguments:"
sed 's/^/  /' "$work/browser-args" 2>/dev/null || echo "  (the browser was not started)"
echo "demo server log:"
sed 's/^/  /' "$work/server.log"
[ "$status" -eq 0 ] && grep -qx -- "--app=$url" "$work/browser-args" 2>/dev/null
EOF

if [ "$status" -eq 0 ]; then
  echo "=== The installed launcher opened the demo dashboard."
else
  echo "=== FAIL: the installed launcher did not open the demo dashboard."
  exit 1
fi
