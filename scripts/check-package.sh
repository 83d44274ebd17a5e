#!/usr/bin/env bash
# Builds the Debian package, checks it (packaging/package_test.sh), installs
# it, and runs the installed launcher once against the demo server inside a
# network namespace of its own (packaging/installed_launcher_test.sh), so
# that nothing reaches the host's network. CTest runs both checks too, on a
# package of its own build folder.
#   scripts/check-package.sh             extract the package into a throwaway root
#   scripts/check-package.sh --install   install it into this machine with dpkg -i (root)
# The package is left in build/package/.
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

status=0
packaging/installed_launcher_test.sh build/release "$launcher" || status=$?
if [ "$status" -eq 77 ]; then
  exit 0  # skipped, and it said why
fi
exit "$status"
