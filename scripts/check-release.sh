#!/usr/bin/env bash
# Checks README's commands and the Debian package on a given Debian release,
# as a new user of that release would meet them:
#   sudo scripts/check-release.sh [--fresh] [--arch arm64] SUITE [FOLDER]
#                                                 (SUITE: trixie, bookworm, ...)
#
#   package   builds the Debian package here, on this machine;
#   root      makes a minimal root of SUITE with debootstrap, from the Debian
#             archive that this machine's apt uses (kept in FOLDER/SUITE, by
#             default build/check-release/SUITE, and reused by later runs;
#             --fresh makes it again);
#   copy      copies the checkout's HEAD into the root (git archive, so
#             uncommitted changes are not part of the check);
#   test      runs README's test command, scripts/test.sh, in the root: it
#             installs what it needs from the archive, builds and tests;
#   install   installs the package built here into the root with apt-get,
#             which must find every dependency on that release;
#   launcher  runs the installed launcher once against the demo server of
#             the root's build, in a network namespace of its own
#             (packaging/installed_launcher_test.sh).
#
# With --arch arm64 the package is cross-built here (the arm64 preset;
# scripts/deps.sh arm64 installs what it needs) and the root is an arm64 one,
# kept in FOLDER/SUITE-arm64: debootstrap --foreign, then its second stage in
# the root under qemu-aarch64-static. For that and for apt-get in the root,
# qemu is registered in binfmt_misc while the check runs, under a name of its
# own, and unregistered when it ends; commands enter that root with chroot
# rather than pivot_root. The test step is skipped (building and
# testing under emulation would take hours: the arm64 preset's tests, run
# under qemu here, are the proof of the code), and the launcher step runs the
# launcher installed in the root, with the root's libraries (qemu-aarch64-static
# -L ROOT), against the demo server built here for this machine.
#
# It prints one verdict line per step; each step's output is in
# FOLDER/SUITE-STEP.log, the package in FOLDER/SUITE-deb/. Needs root,
# debootstrap and a few hundred MB of downloads; not part of CI. Each command
# in the root runs in mount and PID namespaces of their own, with the root as
# "/" (pivot_root) and /proc, /sys, /dev, /tmp and /run mounted there; the
# mounts and processes disappear with them, even when the check is killed,
# and the host never sees them.
# Exit status: 0 when every step passed, 1 otherwise.
set -euo pipefail

# The part that runs inside the namespaces: mounts what programs expect and
# runs a command in the root, with an environment of its own. The mounts
# vanish with the namespace, when its last process ends.
if [ "${1:-}" = --in-root ] || [ "${1:-}" = --in-chroot ]; then
  how=$1
  root=$2
  shift 2
  mount_in_root() {  # TARGET mount-arguments...
    local target=$root$1
    shift
    mount "$@" "$target"
  }
  mount_in_root "" --bind "$root"
  mount_in_root /proc -t proc proc
  mount_in_root /sys -t sysfs sysfs
  mount_in_root /dev --bind /dev
  mount_in_root /dev/pts -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts
  mount_in_root /dev/ptmx --bind "$root/dev/pts/ptmx"
  mount_in_root /dev/shm -t tmpfs -o mode=1777 tmpfs
  mount_in_root /tmp -t tmpfs -o mode=1777 tmpfs
  mount_in_root /run -t tmpfs -o mode=0755 tmpfs
  mkdir -p "$root/run/lock"
  # An arm64 root is entered with chroot, by this machine's chroot: after
  # pivot_root, the commands that let go of the host's tree would be the
  # root's own, under the emulator, which fails there. Its checks need no
  # user namespaces.
  if [ "$how" = --in-chroot ]; then
    exec chroot "$root" /usr/bin/env -i HOME=/root USER=root LOGNAME=root TERM=dumb LANG=C.UTF-8 \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
  fi
  mkdir -p "$root/.old-root"
  # The root becomes "/" of this mount namespace, as on an installed system,
  # rather than a chroot: in a chroot the kernel refuses new user namespaces
  # (Chromium's sandbox) and unshare --mount cannot make "/" private. The
  # host's tree is then let go of, so nothing in the root reaches it.
  cd "$root"
  pivot_root . .old-root
  umount -l /.old-root
  rmdir /.old-root
  exec /usr/bin/env -i HOME=/root USER=root LOGNAME=root TERM=dumb LANG=C.UTF-8 \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
fi

# The whole check is one function, which bash reads before it starts, so
# that an edit of this file during a run does not change that run.
main() {
  usage() { echo "usage: $0 [--fresh] [--arch arm64] SUITE [FOLDER]" >&2; exit 2; }
  fresh=no
  arch=
  while [ $# -gt 0 ]; do
    case "$1" in
      --fresh) fresh=yes; shift ;;
      --arch) [ "${2:-}" = arm64 ] || usage; arch=$2; shift 2 ;;
      *) break ;;
    esac
  done
  suite=${1:-}
  [ -n "$suite" ] || usage
  [ $# -le 2 ] || usage
  self=$(realpath "$0")
  cd "$(dirname "$0")/.."
  folder=${2:-build/check-release}

  if [ "$(id -u)" -ne 0 ]; then
    echo "$0 needs root: debootstrap, namespaces and mounts." >&2
    exit 2
  fi
  for tool in debootstrap git unshare pivot_root chroot apt-get cmake cpack; do
    command -v "$tool" >/dev/null || { echo "$0 needs $tool (apt-get install debootstrap)." >&2; exit 2; }
  done
  if [ -n "$arch" ]; then
    for tool in qemu-aarch64-static qemu-aarch64 aarch64-linux-gnu-g++; do
      command -v "$tool" >/dev/null || { echo "$0 --arch arm64 needs $tool (scripts/deps.sh arm64)." >&2; exit 2; }
    done
  fi
  mkdir -p "$folder"
  folder=$(realpath "$folder")
  # The root and the logs of an arm64 check are apart from the native ones.
  name=$suite${arch:+-$arch}
  root=$folder/$name

  failures=0
  step_started=0
  begin() { step_started=$SECONDS; }
  verdict() {  # STEP PASS|FAIL|SKIP TEXT
    printf '%-8s %s  %s (%ss)\n' "$1" "$2" "$3" "$((SECONDS - step_started))"
    if [ "$2" = FAIL ]; then
      failures=$((failures + 1))
      tail -n 15 "$folder/$name-$1.log" | sed 's/^/    | /'
    fi
  }
  enter=--in-root
  [ -z "$arch" ] || enter=--in-chroot
  in_root() {  # STEP COMMAND...: runs the command in the root, its output into the step's log
    local step=$1
    shift
    unshare --mount --pid --fork --propagation private -- "$self" "$enter" "$root" "$@" \
      >>"$folder/$name-$step.log" 2>&1
  }

  # The figures of the CTest runs in a test log, one per run joined with "+".
  # CTest's "100% tests passed ... out of N" counts a skipped test as passed;
  # its list of tests that did not run names the skipped ones, taken out here.
  test_counts() {  # LOG
    awk '
      / tests passed, [0-9]+ tests failed out of [0-9]+$/ { runs++; total[runs] = $NF; listing = 0; next }
      /^The following tests did not run:$/ { listing = 1; next }
      listing && /^[[:space:]]+[0-9]+ - .* \(Skipped\)$/ { skipped[runs]++; next }
      { listing = 0 }
      END {
        for (i = 1; i <= runs; i++) {
          passed = passed (i > 1 ? "+" : "") (total[i] - skipped[i])
          skips = skips (i > 1 ? "+" : "") (skipped[i] + 0)
        }
        print passed " tests passed, " skips " skipped"
      }' "$1"
  }

  # qemu-aarch64-static in binfmt_misc, for the programs of an arm64 root: its
  # own entry, registered with F so that the kernel opens the emulator at
  # once and finds it from inside the root too; removed again (and
  # binfmt_misc unmounted, if mounted here) when the check no longer needs
  # it, and when it exits in any way.
  binfmt=/proc/sys/fs/binfmt_misc
  binfmt_entry=$binfmt/vorn-check-release-aarch64
  binfmt_mounted=no
  binfmt_on() {
    if [ ! -e "$binfmt/register" ]; then
      mount -t binfmt_misc binfmt_misc "$binfmt" || return 1
      binfmt_mounted=yes
    fi
    if [ ! -e "$binfmt_entry" ]; then
      printf '%s' ":${binfmt_entry##*/}:M::"'\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00:\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:'"$(command -v qemu-aarch64-static):F" \
        >"$binfmt/register" || return 1
    fi
    echo "binfmt_misc: $(tr '\n' ' ' <"$binfmt_entry")"
  }
  binfmt_off() {
    if [ -e "$binfmt_entry" ]; then
      echo -1 >"$binfmt_entry"
    fi
    if [ "$binfmt_mounted" = yes ]; then
      umount "$binfmt"
      binfmt_mounted=no
    fi
  }
  if [ -n "$arch" ]; then
    trap binfmt_off EXIT
  fi

  # The archive that this machine's apt uses, for the release and its security
  # updates.
  host_suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  archive() {  # RELEASE: the URI that apt fetches that release from
    apt-get indextargets --format '$(RELEASE) $(REPO_URI)' 'Created-By: Packages' |
      awk -v r="$1" '$1 == r { print $2; exit }'
  }
  mirror=$(archive "$host_suite")
  security=$(archive "$host_suite-security")
  mirror=${mirror:-http://deb.debian.org/debian/}
  security=${security:-http://deb.debian.org/debian-security/}

  for step in package root copy test install launcher; do
    : >"$folder/$name-$step.log"
  done

  # --- package: the package built on this machine (for arm64: cross-built,
  # and the build for this machine beside it, for the demo server).
  begin
  deb=
  preset=${arch:-release}
  if {
    cmake --preset release && cmake --build --preset release -j"$(nproc)" &&
      if [ -n "$arch" ]; then
        cmake --preset "$preset" && cmake --build --preset "$preset" -j"$(nproc)"
      fi &&
      rm -rf "$folder/$name-deb" && (cd "build/$preset" && cpack -G DEB -B "$folder/$name-deb")
  } >>"$folder/$name-package.log" 2>&1; then
    debs=("$folder/$name-deb"/vorn-viewer_*.deb)
    deb=${debs[0]}
  fi
  if [ -f "$deb" ]; then
    verdict package PASS "built here ($host_suite${arch:+, cross-built for $arch}): ${deb##*/}, Depends: $(dpkg-deb -f "$deb" Depends)"
  else
    deb=
    verdict package FAIL "cpack made no package"
  fi

  # --- root: a minimal root of the release, made once.
  begin
  if [ "$fresh" = yes ] || [ ! -e "$root/.check-release-root" ]; then
    if findmnt -rn -o TARGET | grep "^$root/" >/dev/null; then
      echo "Something is mounted under $root; not removing it." >>"$folder/$name-root.log"
      verdict root FAIL "$root is in use"
      exit 1
    fi
    rm -rf "$root"
    if [ -z "$arch" ]; then
      bootstrap() { debootstrap --variant=minbase "$suite" "$root" "$mirror"; }
    else
      # The packages unpacked here, then configured by their own programs
      # under the emulator.
      bootstrap() {
        debootstrap --variant=minbase --arch="$arch" --foreign "$suite" "$root" "$mirror" &&
          binfmt_on && in_root root /debootstrap/debootstrap --second-stage
      }
    fi
    if bootstrap >>"$folder/$name-root.log" 2>&1; then
      # The release's updates, as apt on an installed system would have them.
      rm -f "$root/etc/apt/sources.list"
      cat >"$root/etc/apt/sources.list.d/debian.sources" <<EOF
Types: deb
URIs: $mirror
Suites: $suite $suite-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: $security
Suites: $suite-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
      touch "$root/.check-release-root"
      verdict root PASS "debootstrap --variant=minbase${arch:+ --arch=$arch --foreign, second stage under qemu} $suite from $mirror into $root"
    else
      verdict root FAIL "debootstrap${arch:+ --arch=$arch} $suite from $mirror"
      exit 1
    fi
  else
    verdict root PASS "reused $root (--fresh makes it again)"
  fi
  rm -f "$root/etc/resolv.conf"
  cp /etc/resolv.conf "$root/etc/resolv.conf"

  # --- copy: the checkout's HEAD, into /src of the root.
  begin
  rm -rf "$root/src"
  mkdir "$root/src"
  if git archive HEAD 2>>"$folder/$name-copy.log" | tar -x -C "$root/src" 2>>"$folder/$name-copy.log"; then
    dirty=
    [ -z "$(git status --porcelain --untracked-files=no)" ] || dirty=" (uncommitted changes left out)"
    verdict copy PASS "HEAD $(git rev-parse --short HEAD)$dirty into /src"
  else
    verdict copy FAIL "git archive HEAD"
    exit 1
  fi

  # --- test: README's test command, as root in the new release.
  begin
  if [ -n "$arch" ]; then
    echo "Not run for $arch: building and testing under emulation would take hours." >>"$folder/$name-test.log"
    verdict test SKIP "not for $arch: the arm64 preset's tests under qemu (ctest --preset arm64) are its proof"
  elif in_root test /bin/bash -c 'cd /src && scripts/test.sh'; then
    verdict test PASS "scripts/test.sh in $suite: $(test_counts "$folder/$name-test.log") (release+asan+fuzz), g++ $(chroot "$root" g++ -dumpfullversion 2>/dev/null)"
  else
    verdict test FAIL "scripts/test.sh in $suite"
  fi

  # --- install: the package built here, with its dependencies from the release.
  begin
  if [ -z "$deb" ]; then
    echo "No package was built." >>"$folder/$name-install.log"
    verdict install FAIL "no package to install"
  else
    mkdir -p "$root/var/cache/check-release"
    rm -f "$root"/var/cache/check-release/*.deb
    cp "$deb" "$root/var/cache/check-release/"
    if [ -n "$arch" ]; then
      binfmt_on >>"$folder/$name-install.log" 2>&1 || echo "binfmt_misc: qemu not registered" >>"$folder/$name-install.log"
    fi
    if in_root install /bin/bash -c "
        set -e
        export DEBIAN_FRONTEND=noninteractive
        apt-get purge -y -qq vorn-viewer || true
        apt-get update -qq
        apt-get install -y --no-install-recommends /var/cache/check-release/${deb##*/}
        dpkg-query -W -f='\${Package} \${Version} \${db:Status-Status}\n' vorn-viewer
        dpkg-query -W -f='\${db:Status-Status} \${Package} \${Version}\n' 'libcurl4*' |
        awk '\$1 == \"installed\" && (\$2 == \"libcurl4\" || \$2 == \"libcurl4t64\") { print \"libcurl: \" \$2, \$3 }'"; then
      verdict install PASS "apt-get install ${deb##*/} in $suite ($(grep '^libcurl: ' "$folder/$name-install.log" | tail -n 1 | cut -d' ' -f2-))"
    else
      verdict install FAIL "apt-get install ${deb##*/} in $suite"
    fi
  fi

  if [ -n "$arch" ]; then
    binfmt_off
  fi

  # --- launcher: the installed launcher against the demo server of the root's build
  # (for arm64: the one built here, and the launcher under qemu with the root's libraries).
  begin
  if [ -n "$arch" ]; then
    if [ ! -x "$root/usr/bin/vorn-viewer" ]; then
      echo "Needs /usr/bin/vorn-viewer (install)." >>"$folder/$name-launcher.log"
      verdict launcher FAIL "the installed launcher is missing"
    elif VORN_EMULATOR="qemu-aarch64-static -L $root" \
      packaging/installed_launcher_test.sh build/release "$root/usr/bin/vorn-viewer" \
      >>"$folder/$name-launcher.log" 2>&1; then
      verdict launcher PASS "/usr/bin/vorn-viewer of the $arch root (qemu-aarch64-static -L root) opened the demo dashboard of this machine's build (network namespace)"
    else
      verdict launcher FAIL "/usr/bin/vorn-viewer of the $arch root against the demo server"
    fi
  elif [ ! -x "$root/usr/bin/vorn-viewer" ] || [ ! -x "$root/src/build/release/vorn-demo-server" ]; then
    echo "Needs /usr/bin/vorn-viewer (install) and /src/build/release/vorn-demo-server (test)." \
      >>"$folder/$name-launcher.log"
    verdict launcher FAIL "the installed launcher or the demo server is missing"
  elif in_root launcher /src/packaging/installed_launcher_test.sh /src/build/release /usr/bin/vorn-viewer; then
    verdict launcher PASS "/usr/bin/vorn-viewer opened the demo dashboard (network namespace)"
  else
    verdict launcher FAIL "/usr/bin/vorn-viewer against the demo server"
  fi

  if [ "$failures" -gt 0 ]; then
    echo "$name: $failures step(s) failed; logs in $folder/$name-*.log"
    exit 1
  fi
  echo "$name: every step passed"
}

# On one line, so that bash reads nothing more of the file once main returns.
main "$@"; exit
