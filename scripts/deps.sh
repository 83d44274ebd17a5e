#!/usr/bin/env bash
# Installs the Debian packages that the project needs and that are missing.
#   scripts/deps.sh build   what building the launcher needs
#   scripts/deps.sh test    that, plus what the test suite runs (zenity, Xvfb, ...)
#                           and what builds and checks the Debian package;
#                           the release's clang with libFuzzer for the fuzz targets; curl and
#                           GNU time, which bench/run.sh compares the launcher with
#   scripts/deps.sh arm64   that, plus what cross-builds for arm64 and runs its tests
#                           under qemu (the arm64 preset), and what
#                           scripts/check-release.sh --arch arm64 uses; it adds arm64
#                           to dpkg's architectures for the arm64 -dev packages
# As root it installs them with apt-get; otherwise through sudo when sudo can
# run without a password; failing both it names the packages and stops.
set -euo pipefail

# Debian 12 has Boost.JSON only under its versioned name; later releases
# have the unversioned one.
boost_json=libboost-json-dev
[ "$(. /etc/os-release && echo "${VERSION_CODENAME:-}")" = bookworm ] && boost_json=libboost-json1.81-dev

build_pkgs=(g++ cmake make pkg-config libcurl4-openssl-dev "$boost_json" libgtest-dev
  libcpp-httplib-dev libssl-dev dpkg-dev libsystemd-dev)
test_pkgs=(iproute2 util-linux nftables zenity xvfb xdotool tzdata
  file desktop-file-utils lintian appstream clang libclang-rt-dev curl time)

# The journeys in real windows (testing/window_journeys.sh): a Wayland
# compositor that runs without a screen and its screenshot tool (sway, grim), a
# session bus and the accessibility bus with its Python client, which reads
# what the dialogs show, and tmux for the console.
test_pkgs+=(chromium imagemagick fonts-dejavu-core sway grim dbus-daemon
  dbus-session-bus-common at-spi2-core python3-pyatspi tmux)

# xprop, which reads the dashboard window's WM_CLASS in the journeys; openbox,
# the window manager of one of the kiosk's journeys.
test_pkgs+=(x11-utils openbox)

# systemd-analyze, which verifies the kiosk's user unit in the package check.
test_pkgs+=(systemd)

# The kiosk on a board without a desktop: cage, the kiosk compositor of its
# journey and of the example system unit that packaging/package_test.sh checks
# with systemd-analyze (above), and Xwayland, with which cage sets
# DISPLAY beside WAYLAND_DISPLAY, as on a board.
test_pkgs+=(cage xwayland)

# systemd-journal-remote, which writes the journal file that the doctor's
# kiosk section reads with the real journalctl in its tests.
test_pkgs+=(systemd-journal-remote)

# Memcheck of one whole launcher run (testing/e2e_test.cc).
test_pkgs+=(valgrind)

# The cross build for arm64: Debian's cross compiler, the arm64 builds of the
# libraries (all Multi-Arch: same, so installed beside this machine's, at the
# same versions), the emulator for its tests and an arm64 root.
arm64_pkgs=(crossbuild-essential-arm64 qemu-user qemu-user-static debootstrap
  libcurl4-openssl-dev:arm64 "$boost_json:arm64" libgtest-dev:arm64
  libcpp-httplib-dev:arm64 libssl-dev:arm64 libsystemd-dev:arm64)
# Debian 13's libpsl-dev (which its libcurl4-openssl-dev needs) carries a
# manual page with the day of its build in it, built on different days for
# amd64 and arm64; dpkg refuses two instances of a Multi-Arch: same file that
# differ, so the packages of an arm64 install are unpacked without it.
arm64_dpkg_options=(-o DPkg::Options::=--path-exclude=/usr/share/man/man3/libpsl.3.gz)

dpkg_options=()
case "${1:-build}" in
  build) wanted=("${build_pkgs[@]}") ;;
  test) wanted=("${build_pkgs[@]}" "${test_pkgs[@]}") ;;
  arm64)
    wanted=("${build_pkgs[@]}" "${test_pkgs[@]}" "${arm64_pkgs[@]}")
    dpkg_options=("${arm64_dpkg_options[@]}")
    ;;
  *) echo "usage: $0 [build|test|arm64]" >&2; exit 2 ;;
esac

# A name without an architecture means this machine's (or "all"): once arm64
# is one of dpkg's architectures, dpkg-query lists every architecture's
# package of that name.
native=$(dpkg --print-architecture)
missing=()
for pkg in "${wanted[@]}"; do
  arch=$native
  [[ "$pkg" != *:* ]] || arch=${pkg#*:}
  dpkg-query -W -f='${db:Status-Status} ${Architecture}\n' "$pkg" 2>/dev/null |
    grep -E "^installed ($arch|all)\$" >/dev/null || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

# apt-get and dpkg get DEBIAN_FRONTEND as an argument of env: sudo resets the
# environment, and without it debconf tries a dialog on a terminal it lacks.
if [ "$(id -u)" -eq 0 ]; then
  as_root=(env DEBIAN_FRONTEND=noninteractive)
elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
  as_root=(sudo -n env DEBIAN_FRONTEND=noninteractive)
else
  echo "These Debian packages are missing: ${missing[*]}" >&2
  echo "Install them as root: apt-get install ${missing[*]}" >&2
  exit 1
fi

echo "Installing missing packages: ${missing[*]}"
echo "(with what they depend on, this can be a few hundred packages: apt-get shows its progress)"
if [ "${1:-}" = arm64 ] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
  "${as_root[@]}" dpkg --add-architecture arm64
fi
# Other installs may be running: wait for dpkg's lock rather than fail.
apt=(apt-get -o DPkg::Lock::Timeout=900)
"${as_root[@]}" "${apt[@]}" update
"${as_root[@]}" "${apt[@]}" "${dpkg_options[@]}" install -y --no-install-recommends "${missing[@]}"
