#!/usr/bin/env bash
# Writes the fixtures of the firewall's tests: the real firewall tools'
# listings of each row of the proof (proof.sh), with the kernel's outcome,
# for one Debian release:
#   sudo tools/doctor/firewall/fixtures.sh BUILD_DIR [SUITE]
# Without SUITE, or with this machine's own release, the proof runs here.
# For another release it runs in a minimal root of that release, made with
# debootstrap in BUILD_DIR/fw-roots/SUITE (kept between runs) and entered the
# way scripts/check-release.sh enters its roots, with this build's programs
# copied in. The listings land in tools/doctor/firewall/testdata/SUITE.
set -euo pipefail

build=$(cd "${1:?usage: $0 BUILD_DIR [SUITE]}" && pwd)
source_root=$(cd "$(dirname "$0")/../../.." && pwd)
host_suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
suite=${2:-$host_suite}
fixtures=$source_root/tools/doctor/firewall/testdata
[ "$(id -u)" -eq 0 ] || { echo "$0 needs root" >&2; exit 2; }

if [ "$suite" = "$host_suite" ]; then
  rm -rf "${fixtures:?}/$suite"
  VORN_FIREWALL_FIXTURES=$fixtures "$source_root/tools/doctor/firewall/proof.sh" "$build"
  exit
fi

root=$build/fw-roots/$suite
if [ ! -x "$root/usr/bin/apt-get" ]; then
  rm -rf "$root"
  debootstrap --variant=minbase \
    --include=iproute2,nftables,util-linux,python3,libcurl4t64,libssl3t64,ca-certificates,dbus-daemon,procps \
    "$suite" "$root" http://deb.debian.org/debian/
fi
# This build's programs and the proof, under /opt/vorn of the root.
rm -rf "$root/opt/vorn"
mkdir -p "$root/opt/vorn/build/bench" "$root/opt/vorn/src/tools/doctor/firewall" "$root/opt/vorn/src/scripts/lib"
cp "$build/vorn-viewer-doctor" "$build/vorn-demo-server" "$root/opt/vorn/build/"
cp "$build/bench/discover_once" "$root/opt/vorn/build/bench/"
# The demo server's HTTP library, of this machine's release.
mkdir -p "$root/opt/vorn/lib"
ldd "$build/vorn-demo-server" | awk '/libcpp-httplib/ { print $3 }' | xargs -r cp -t "$root/opt/vorn/lib"
cp "$source_root/tools/doctor/firewall/proof.sh" "$source_root/tools/doctor/firewall/proof_rows.sh" \
  "$root/opt/vorn/src/tools/doctor/firewall/"
cp "$source_root/scripts/lib/demo_server.sh" "$source_root/scripts/lib/debian_tools.sh" "$root/opt/vorn/src/scripts/lib/"
in_root() {
  unshare --mount --pid --fork --propagation private -- \
    "$source_root/scripts/check-release.sh" --in-root "$root" "$@"
}
# The proof fetches the tools' packages with the root's own apt.
in_root apt-get update -qq
in_root apt-get install -y -qq --no-install-recommends libbrotli1 zlib1g >/dev/null
in_root /usr/bin/env VORN_FIREWALL_FIXTURES=/opt/vorn/fixtures LD_LIBRARY_PATH=/opt/vorn/lib \
  /opt/vorn/src/tools/doctor/firewall/proof.sh /opt/vorn/build
rm -rf "${fixtures:?}/$suite"
cp -r "$root/opt/vorn/fixtures/$suite" "$fixtures/$suite"
