#!/usr/bin/env bash
# Proves that the doctor run as root for another user runs nothing of that
# user's as root, with Debian's real ufw and firewall-cmd: both are Python
# programs, and Python run as root with the user's HOME loads the .pth files
# and usercustomize.py of the user's own site folder
# (~/.local/lib/python3.N/site-packages), so that one line in the user's
# home would run as root.
#
# In network and mount namespaces of its own, with a password database that
# knows the user "alice" (uid 4321) bind-mounted over /etc/passwd, the tools'
# package trees (scripts/lib/debian_tools.sh, shared with the firewall's
# proof) laid over /usr and /etc, and a private /run:
#   1. the control: each tool run as root with alice's HOME, as the doctor
#      once ran them, runs both of alice's files (they leave their marks);
#   2. the doctor, as sudo starts it for alice: no mark is left, and its
#      report shows what the real tools said (so they ran).
#   tools/doctor/sudo_tools_test.sh BUILD_DIR
# Exit status: 0 when it holds, 1 when it does not, 77 when it cannot run
# here (not root, no namespaces, the packages cannot be had), with the reason.
set -euo pipefail

build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
source_root=$(cd "$(dirname "$0")/../.." && pwd)
doctor=$build/vorn-viewer-doctor
trees=$build/firewall-tools

netns_id() { stat -L -c %i /proc/self/ns/net; }

if [ "${VORN_SUDO_INNER:-}" != 1 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "SKIPPED: needs root, to become another user in namespaces of its own"
    exit 77
  fi
  export PATH=$PATH:/usr/sbin:/sbin
  for tool in ip unshare apt-get dpkg-deb python3; do
    command -v "$tool" >/dev/null || { echo "SKIPPED: missing $tool (scripts/deps.sh test installs it)"; exit 77; }
  done
  [ -x "$doctor" ] || { echo "FAIL: $doctor is missing (build everything first)"; exit 1; }
  if ! unshare -n -m true 2>/dev/null; then
    echo "SKIPPED: no network and mount namespaces can be made here"
    exit 77
  fi
  . "$source_root/scripts/lib/debian_tools.sh"
  # The same trees, and the same packages, as the firewall's proof.
  reason=$(debian_tree "$trees" ufw ufw) || { echo "SKIPPED: ufw's packages cannot be had: $reason"; exit 77; }
  reason=$(debian_tree "$trees" firewalld firewalld dbus-daemon) ||
    { echo "SKIPPED: firewalld's packages cannot be had: $reason"; exit 77; }
  VORN_SUDO_INNER=1 VORN_OUTER_NETNS="$(netns_id)" \
    exec unshare -n -m --propagation private -- "$BASH" "$self" "$build"
fi

# --- Inside the namespaces ------------------------------------------------------
if [ -z "${VORN_OUTER_NETNS:-}" ] || [ "$(netns_id)" = "$VORN_OUTER_NETNS" ] ||
  [ "$(netns_id)" = "$(stat -L -c %i /proc/1/ns/net 2>/dev/null)" ]; then
  echo "FAIL: not in a network namespace of its own; nothing is run"
  exit 1
fi
fail() {
  echo "FAIL: $*"
  exit 1
}

# A network for the doctor's discovery, with no way out.
ip link set lo up
ip link add vorn0 type bridge 2>/dev/null || ip link add vorn0 type veth peer name vorn0p
ip addr add 10.89.0.1/24 dev vorn0
ip link set vorn0 up
ip route add 255.255.255.255/32 dev vorn0
if ip route show default | grep -q .; then fail "a default route; nothing is run"; fi

# The tools' trees over this machine's /usr and /etc, writes kept in memory.
scratch=$(mktemp -d)
mount -t tmpfs tmpfs "$scratch"
overlay() {  # FOLDER: the trees' FOLDER over this machine's
  local folder=$1 name=${1//\//_} lower=
  mkdir -p "$scratch/up$name" "$scratch/work$name"
  for tree in "$trees/ufw" "$trees/firewalld"; do
    [ -d "$tree$folder" ] && lower+=$tree$folder:
  done
  mount -t overlay overlay -o "lowerdir=$lower$folder,upperdir=$scratch/up$name,workdir=$scratch/work$name" "$folder"
}
overlay /usr
overlay /etc
mount -t tmpfs -o mode=0755 tmpfs /run
[ -x /usr/sbin/ufw ] && [ -x /usr/bin/firewall-cmd ] || fail "the trees hold no ufw or firewall-cmd"

# alice, known to this namespace's password database alone.
work=$scratch/work-files
mkdir -p "$work"
chmod 0755 "$scratch" "$work"
home=$work/alice
cp /etc/passwd "$work/passwd"
echo "alice:x:4321:4321::$home:/bin/sh" >>"$work/passwd"
mount --bind "$work/passwd" /etc/passwd

# alice's hostile home: two ways for her Python files to run in a Python
# program that is started with her HOME.
python=$(python3 -I -c 'import sys; print("python%d.%d" % sys.version_info[:2])')
site=$home/.local/lib/$python/site-packages
marks=/run/vorn-marks
mkdir -p "$site" "$marks"
chmod 0777 "$marks"
mark() {  # HOW: a line of Python that leaves the mark HOW
  echo "open('$marks/$1', 'a').write('%s: ran as uid=%d euid=%d\\n' % (__import__('sys').argv[0], __import__('os').getuid(), __import__('os').geteuid()))"
}
echo "import os; $(mark pth)" >"$site/vorn-probe.pth"
mark usercustomize >"$site/usercustomize.py"
chown -R 4321:4321 "$home"
mkdir -p "$work/app"
: >"$work/app/vorn-viewer"

# 1. The control: run as root with alice's HOME, each tool runs her files.
for tool in "/usr/sbin/ufw status" "/usr/bin/firewall-cmd --state"; do
  # shellcheck disable=SC2086
  env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$home" $tool >/dev/null 2>&1 || true
  for how in pth usercustomize; do
    grep -qF "${tool%% *}: ran as uid=0 euid=0" "$marks/$how" 2>/dev/null ||
      fail "the control: ${tool%% *} did not run alice's $how as root (the proof would prove nothing)"
  done
done
echo "ok: the control: both tools, run as root with alice's HOME, run alice's .pth and usercustomize.py as root"
rm -f "$marks"/*

# 2. The doctor, as sudo starts it for alice.
report=$work/report
env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root TERM=dumb SUDO_USER=alice SUDO_UID=4321 \
  SUDO_GID=4321 SUDO_COMMAND="$doctor" "$doctor" --launcher "$work/app/vorn-viewer" >"$report" || true
grep -qF "Chạy với quyền root cho người đã gọi sudo: alice (uid 4321)" "$report" ||
  { cat "$report"; fail "the report does not describe alice"; }
for line in "ufw: đang tắt" "firewalld: không chạy"; do
  grep -qxF "$line" "$report" || { cat "$report"; fail "the report lacks '$line': the real tool did not run"; }
done
if [ -n "$(ls -A "$marks")" ]; then
  cat "$marks"/*
  fail "alice's files ran under the doctor"
fi
echo "ok: the doctor ran the real ufw and firewall-cmd as root, and none of alice's files ran"
echo "PASS"
