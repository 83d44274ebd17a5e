#!/usr/bin/env bash
# Installs the Debian packages that the project needs and that are missing.
#   scripts/deps.sh build   what building the launcher needs
#   scripts/deps.sh test    that, plus what the test suite runs (zenity, Xvfb, ...)
#                           and what builds and checks the Debian package;
#                           the release's clang with libFuzzer for the fuzz targets; curl and
#                           GNU time, which bench/run.sh compares the launcher with
# As root it installs them with apt-get; otherwise through sudo when sudo can
# run without a password; failing both it names the packages and stops.
set -euo pipefail

# Debian 12 has Boost.JSON only under its versioned name; later releases
# have the unversioned one.
boost_json=libboost-json-dev
[ "$(. /etc/os-release && echo "${VERSION_CODENAME:-}")" = bookworm ] && boost_json=libboost-json1.81-dev

build_pkgs=(g++ cmake make pkg-config libcurl4-openssl-dev "$boost_json" libgtest-dev
  libcpp-httplib-dev libssl-dev dpkg-dev)
test_pkgs=(iproute2 util-linux nftables zenity xvfb xdotool tzdata
  file desktop-file-utils lintian appstream clang libclang-rt-dev curl time)

# The journeys in real windows (testing/window_journeys.sh): a Wayland
# compositor that runs without a screen and its screenshot tool (sway, grim), a
# session bus and the accessibility bus with its Python client, which reads
# what the dialogs show, and tmux for the console.
test_pkgs+=(chromium imagemagick fonts-dejavu-core sway grim dbus-daemon
  dbus-session-bus-common at-spi2-core python3-pyatspi tmux)

# Memcheck of one whole launcher run (testing/e2e_test.cc).
test_pkgs+=(valgrind)

case "${1:-build}" in
  build) wanted=("${build_pkgs[@]}") ;;
  test) wanted=("${build_pkgs[@]}" "${test_pkgs[@]}") ;;
  *) echo "usage: $0 [build|test]" >&2; exit 2 ;;
esac

missing=()
for pkg in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null || true)
  [ "$status" = installed ] || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
  sudo=(sudo -n)
else
  echo "These Debian packages are missing: ${missing[*]}" >&2
  echo "Install them as root: apt-get install ${missing[*]}" >&2
  exit 1
fi

echo "Installing missing packages: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
