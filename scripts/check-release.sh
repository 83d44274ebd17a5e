#!/usr/bin/env bash
# Checks README's commands and the Debian package on a given Debian release,
# as a new user of that release would meet them:
#   scripts/check-release.sh [--fresh] [--arch arm64] SUITE [FOLDER]
#                            (as root, or with sudo; SUITE: trixie, bookworm, ...)
#
#   package   builds the Debian package here, on this machine;
#   root      makes a minimal root of SUITE with debootstrap, from the Debian
#             archive that this machine's apt uses, and keeps it untouched in
#             FOLDER/SUITE-base (by default build/check-release/SUITE-base);
#             the test root, FOLDER/SUITE, is a copy of it. Both are reused by
#             later runs; --fresh makes them again;
#   copy      copies the checkout's HEAD into the test root (git archive, so
#             uncommitted changes are not part of the check);
#   test      runs README's test command, scripts/test.sh, in the test root: it
#             installs what it needs from the archive, builds and tests, and
#             the step shows its progress (each build's start and end, each
#             test as it ends); its verdict gives the packages that apt
#             installed, their download, the root's disk and the time;
#   install   installs the package built here, as a user would, with apt-get
#             (Recommends included, as apt's default), into FOLDER/SUITE-install,
#             a fresh copy of the minimal root made for each run: apt must
#             find every dependency on that release; the verdict says how many
#             packages apt pulled in;
#   launcher  runs the launcher installed there once, in a network namespace of
#             its own, against the demo server of the test root's build
#             (packaging/installed_launcher_test.sh): it must find the server
#             and start the browser it would start, with its arguments (a
#             stand-in that records them; the journeys of the test step prove
#             the real window).
#
# With --arch arm64 the package is cross-built here (the arm64 preset;
# scripts/deps.sh arm64 installs what it needs) and the roots are arm64 ones,
# FOLDER/SUITE-arm64-base and -install: debootstrap --foreign, then its second
# stage in the root under qemu-aarch64-static. For that and for apt-get in the
# root, qemu is registered in binfmt_misc while the check runs, under a name
# of its own, and unregistered when it ends; commands enter that root with
# chroot rather than pivot_root. The copy and test steps are skipped (building
# and testing under emulation would take hours: the arm64 build's tests, run
# under qemu by scripts/test.sh, are the proof of the code), and the launcher
# step runs the installed launcher, with the install root's libraries
# (qemu-aarch64-static -L ROOT), against the demo server built here for this
# machine.
#
# It prints one verdict line per step; each step's output is in
# FOLDER/NAME-STEP.log, the package in FOLDER/NAME-deb/. Needs root,
# debootstrap and a few hundred MB of downloads; not part of CI. Each command
# in a root runs in mount and PID namespaces of their own, with the root as
# "/" (pivot_root) and /proc, /sys, /dev, /tmp and /run mounted there; the
# mounts and processes disappear with them, even when the check is killed,
# and the host never sees them. The roots reach the network only for the
# archive; what the tests and the launcher run, they run in network
# namespaces of their own.
# Exit status: 0 when every step passed, 1 otherwise.
set -euo pipefail

# The part that runs inside the namespaces: mounts what programs expect and
# runs a command in the root, with an environment of its own. The mounts
# vanish with the namespace, when its last process ends.
if [ "${1:-}" = --in-root ] || [ "${1:-}" = --in-chroot ]; then
  how=$1
  root=$2
  shift 2
  # --bind SOURCE TARGET: SOURCE (of the host) also seen read-only at TARGET
  # of the root.
  binds=()
  while [ "${1:-}" = --bind ]; do
    binds+=("$2" "$3")
    shift 3
  done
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
  for ((i = 0; i < ${#binds[@]}; i += 2)); do
    mkdir -p "$root${binds[i + 1]}"
    mount_in_root "${binds[i + 1]}" --bind "${binds[i]}"
    mount_in_root "${binds[i + 1]}" -o remount,bind,ro
  done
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
    echo "$0 needs root (debootstrap, namespaces and mounts): run it as root, or with sudo." >&2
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
  # The roots and the logs of an arm64 check are apart from the native ones:
  # the minimal root as debootstrap made it, the test root (native only) and
  # the install root, both copies of the first.
  name=$suite${arch:+-$arch}
  base=$folder/$name-base
  root=$folder/$name
  install_root=$folder/$name-install

  failures=0
  step_started=0
  begin() { step_started=$SECONDS; }
  log() { echo "$folder/$name-$1.log"; }
  verdict() {  # STEP PASS|FAIL|SKIP TEXT
    printf '%-8s %s  %s (%s)\n' "$1" "$2" "$3" "$(since "$step_started")"
    if [ "$2" = FAIL ]; then
      failures=$((failures + 1))
      tail -n 15 "$(log "$1")" | sed 's/^/    | /'
    fi
  }
  since() {  # START: the time since START, as 3m07s
    local s=$((SECONDS - $1))
    printf '%dm%02ds' $((s / 60)) $((s % 60))
  }
  enter=--in-root
  [ -z "$arch" ] || enter=--in-chroot
  in_root() {  # ROOT [--bind SOURCE TARGET]... COMMAND...: runs the command in ROOT
    local dir=$1
    shift
    unshare --mount --pid --fork --propagation private -- "$self" "$enter" "$dir" "$@"
  }
  # The lines of a long step's output that show how far it has got:
  # scripts/test.sh's own ("== ..."), CTest's line for each test that ended,
  # apt-get's summary; all of it goes to the step's log.
  progress() {  # STEP
    tee -a "$(log "$1")" |
      awk '/^== |^ *[0-9]+\/[0-9]+ Test +#|newly installed|^Need to get / { print "    " $0; fflush() }'
  }
  packages_in() {  # ROOT: how many packages dpkg has installed there
    dpkg-query --admindir="$1/var/lib/dpkg" -W -f='${db:Status-Status}\n' | grep -c '^installed$'
  }
  # The size of the archives that apt-get fetched, as its "Need to get" lines
  # in a log give it ("637 MB", or "0 B/970 kB" when some were at hand: the
  # whole), summed.
  archives() {  # LOG
    awk '/^Need to get / {
        if ($5 ~ /\//) { size = $5; sub(/^.*\//, "", size); unit = $6 } else { size = $4; unit = $5 }
        mb += size * (unit == "GB" ? 1000 : unit == "MB" ? 1 : unit == "kB" ? 0.001 : 0.000001)
      }
      END { printf "%.0f MB", mb }' "$1"
  }
  disk_of() {  # DIR: its size on disk, as 3.6 GB
    du -sx --block-size=1M "$1" | awk '{ printf "%.1f GB", $1 / 1024 }'
  }
  # A root's resolver, so that apt reaches the archive.
  resolver() {  # ROOT
    rm -f "$1/etc/resolv.conf"
    cp /etc/resolv.conf "$1/etc/resolv.conf"
  }
  # Nothing may be mounted under a root that is about to be removed.
  unmounted() {  # DIR
    ! findmnt -rn -o TARGET | grep -e "^$1\$" -e "^$1/" >/dev/null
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
    : >"$(log "$step")"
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
  } >>"$(log package)" 2>&1; then
    debs=("$folder/$name-deb"/vorn-viewer_*.deb)
    deb=${debs[0]}
  fi
  if [ -f "$deb" ]; then
    verdict package PASS "cpack built ${deb##*/} here ($host_suite${arch:+, cross-built for $arch}); Depends: $(dpkg-deb -f "$deb" Depends)"
  else
    deb=
    verdict package FAIL "cpack made no package"
  fi

  # --- root: the minimal root of the release, made once and kept as it was
  # made; the test root is a copy of it.
  begin
  made=
  if [ "$fresh" = yes ] || [ ! -e "$base/.check-release-root" ]; then
    for dir in "$base" "$root" "$install_root"; do
      if ! unmounted "$dir"; then
        echo "Something is mounted under $dir; not removing it." >>"$(log root)"
        verdict root FAIL "$dir is in use"
        exit 1
      fi
    done
    rm -rf "$base"
    if [ -z "$arch" ]; then
      bootstrap() { debootstrap --variant=minbase "$suite" "$base" "$mirror"; }
    else
      # The packages unpacked here, then configured by their own programs
      # under the emulator.
      bootstrap() {
        debootstrap --variant=minbase --arch="$arch" --foreign "$suite" "$base" "$mirror" &&
          binfmt_on && in_root "$base" /debootstrap/debootstrap --second-stage
      }
    fi
    if bootstrap >>"$(log root)" 2>&1; then
      # The release's updates, as apt on an installed system would have them.
      rm -f "$base/etc/apt/sources.list"
      cat >"$base/etc/apt/sources.list.d/debian.sources" <<SOURCES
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
SOURCES
      touch "$base/.check-release-root"
      made="debootstrap --variant=minbase${arch:+ --arch=$arch --foreign} $suite from $mirror${arch:+, then its second stage under qemu,} made ${base##*/}"
    else
      verdict root FAIL "debootstrap${arch:+ --arch=$arch} $suite from $mirror"
      exit 1
    fi
  fi
  what=${made:-reused ${base##*/} (--fresh makes it again)}
  what="$what: a minimal $suite of $(packages_in "$base") packages, $(disk_of "$base")"
  if [ -z "$arch" ]; then
    if [ -n "$made" ] || [ ! -e "$root/.check-release-root" ]; then
      rm -rf "$root"
      cp -a "$base" "$root"
      what="$what; the test root ${root##*/} is a new copy of it"
    else
      what="$what; the test root ${root##*/} reused"
    fi
    resolver "$root"
  fi
  verdict root PASS "$what"

  # --- copy: the checkout's HEAD, into /src of the test root.
  begin
  if [ -n "$arch" ]; then
    echo "Not for $arch: there is no test step to copy it for." >>"$(log copy)"
    verdict copy SKIP "not for $arch (no test step)"
  else
    rm -rf "$root/src"
    mkdir "$root/src"
    if git archive HEAD 2>>"$(log copy)" | tar -x -C "$root/src" 2>>"$(log copy)"; then
      dirty=
      [ -z "$(git status --porcelain --untracked-files=no)" ] || dirty=" (uncommitted changes left out)"
      verdict copy PASS "HEAD $(git rev-parse --short HEAD)$dirty into /src of the test root"
    else
      verdict copy FAIL "git archive HEAD"
      exit 1
    fi
  fi

  # --- test: README's test command, as root in the new release.
  begin
  if [ -n "$arch" ]; then
    echo "Not run for $arch: building and testing under emulation would take hours." >>"$(log test)"
    verdict test SKIP "not for $arch: the arm64 build's tests under qemu (part of scripts/test.sh) are its proof"
  else
    echo "test     scripts/test.sh in the test root; its whole output: $(log test)"
    before=$(packages_in "$root")
    if in_root "$root" /bin/bash -c 'cd /src && scripts/test.sh' 2>&1 | progress test; then
      figures=$(sed -n 's/^== \([a-z0-9]*\): [0-9?]* tests in [^:]*: \(.*\)$/\1 \2/p' "$(log test)" |
        paste -s -d ';' | sed 's/;/; /g')
      verdict test PASS "scripts/test.sh passed in $suite, g++ $(chroot "$root" g++ -dumpfullversion 2>/dev/null): $figures; apt installed $(($(packages_in "$root") - before)) packages ($(archives "$(log test)") of archives); the test root now takes $(disk_of "$root")"
    else
      verdict test FAIL "scripts/test.sh in $suite"
    fi
  fi

  # --- install: the package built here, as a user installs it, into a fresh
  # copy of the minimal root: apt must find every dependency in the release.
  begin
  installed=no
  if [ -z "$deb" ]; then
    echo "No package was built." >>"$(log install)"
    verdict install FAIL "no package to install"
  elif ! unmounted "$install_root"; then
    echo "Something is mounted under $install_root; not removing it." >>"$(log install)"
    verdict install FAIL "$install_root is in use"
  else
    rm -rf "$install_root"
    cp -a "$base" "$install_root"
    resolver "$install_root"
    mkdir -p "$install_root/var/cache/check-release"
    cp "$deb" "$install_root/var/cache/check-release/"
    if [ -n "$arch" ]; then
      binfmt_on >>"$(log install)" 2>&1 || echo "binfmt_misc: qemu not registered" >>"$(log install)"
    fi
    before=$(packages_in "$install_root")
    if in_root "$install_root" /bin/bash -c "
        set -e
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq
        cd /var/cache/check-release
        apt-get install -y ./${deb##*/}
        dpkg-query -W -f='\${Package} \${Version} \${db:Status-Status}\n' vorn-viewer
        dpkg-query -W -f='\${db:Status-Status} \${Package} \${Version}\n' 'libcurl4*' |
        awk '\$1 == \"installed\" && (\$2 == \"libcurl4\" || \$2 == \"libcurl4t64\") { print \"libcurl: \" \$2, \$3 }'" \
      >>"$(log install)" 2>&1; then
      installed=yes
      pulled=$(($(packages_in "$install_root") - before - 1))
      verdict install PASS "apt-get install ./${deb##*/} into ${install_root##*/}, a fresh copy of the minimal $suite: apt found every dependency in $suite and pulled in $pulled packages besides it ($(archives "$(log install)") of archives, Recommends included), $(grep '^libcurl: ' "$(log install)" | tail -n 1 | cut -d' ' -f2-)"
    else
      verdict install FAIL "apt-get install ./${deb##*/} into a fresh minimal $suite"
    fi
  fi

  if [ -n "$arch" ]; then
    binfmt_off
  fi

  # --- launcher: the installed launcher, once, against the demo server; for
  # arm64 under qemu with the install root's libraries, against the demo
  # server built here.
  begin
  # What the harness's log shows: the browser's arguments, as recorded.
  proved() {
    local args
    args=$(sed -n '/^browser arguments:$/,/^[^ ]/s/^  //p' "$(log launcher)")
    echo "found the demo server that its settings file names (its health probe passed) and started the browser it would start, google-chrome first on PATH, with the $(grep -c . <<<"$args") arguments expected ($(head -n 1 <<<"$args"), ...); that browser is a stand-in that records them: the real window is the journeys' proof (test step)"
  }
  if [ "$installed" != yes ]; then
    echo "Needs the installed package (install)." >>"$(log launcher)"
    verdict launcher FAIL "no installed launcher"
  elif [ -n "$arch" ]; then
    if VORN_EMULATOR="qemu-aarch64-static -L $install_root" \
      packaging/installed_launcher_test.sh build/release "$install_root/usr/bin/vorn-viewer" \
      >>"$(log launcher)" 2>&1; then
      verdict launcher PASS "/usr/bin/vorn-viewer of the $arch install root, under qemu-aarch64-static with that root's libraries, in a network namespace: $(proved)"
    else
      verdict launcher FAIL "/usr/bin/vorn-viewer of the $arch install root against the demo server"
    fi
  elif [ ! -x "$root/src/build/release/vorn-demo-server" ]; then
    echo "Needs /src/build/release/vorn-demo-server of the test root (test)." >>"$(log launcher)"
    verdict launcher FAIL "the test root's demo server is missing"
  else
    # The harness and the demo server come from the test root, which the
    # install root sees read-only at /check/test-root: the demo server and
    # ip run from there, so that the install root holds the package and
    # what apt pulled in with it, nothing else.
    check=$install_root/check
    mkdir -p "$check/packaging" "$check/scripts/lib" "$check/bin"
    cp "$root/src/packaging/installed_launcher_test.sh" "$check/packaging/"
    cp "$root/src/scripts/lib/demo_server.sh" "$check/scripts/lib/"
    printf '#!/bin/sh\nexec chroot /check/test-root /src/build/release/vorn-demo-server "$@"\n' \
      >"$check/vorn-demo-server"
    printf '#!/bin/sh\nexec chroot /check/test-root ip "$@"\n' >"$check/bin/ip"
    chmod 755 "$check/vorn-demo-server" "$check/bin/ip"
    if in_root "$install_root" --bind "$root" /check/test-root \
      /usr/bin/env PATH=/check/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      /check/packaging/installed_launcher_test.sh /check /usr/bin/vorn-viewer >>"$(log launcher)" 2>&1; then
      verdict launcher PASS "/usr/bin/vorn-viewer of the install root, in a network namespace: $(proved)"
    else
      verdict launcher FAIL "/usr/bin/vorn-viewer of the install root against the demo server"
    fi
  fi

  if [ "$failures" -gt 0 ]; then
    echo "$name: $failures step(s) failed; logs in $folder/$name-*.log"
    exit 1
  fi
  echo "$name: every step passed"
}

# On one line, so that bash reads nothing more of the file once main returns.
main "$@"; exit
