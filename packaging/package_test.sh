#!/usr/bin/env bash
# Checks the desktop entry and the Debian package made from a build folder.
#   packaging/package_test.sh BUILD_DIR [OUTPUT_DIR]
# Builds the package with cpack (into OUTPUT_DIR when given, where it stays;
# else into a temporary folder), then checks the desktop entry with
# desktop-file-validate, the AppStream metadata with appstreamcli, the manual
# pages with man and groff, the copyright file against LICENSE, the package's
# files, fields and hardening, and runs lintian --pedantic once: its errors
# and warnings fail the check, its notes are listed.
# Exit status: 0 passed, 1 failed, 77 skipped (a tool is missing).
set -euo pipefail

build_dir=$(cd "${1:?usage: $0 BUILD_DIR [OUTPUT_DIR]}" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)

missing=()
for tool in cpack dpkg-deb dpkg-shlibdeps file desktop-file-validate appstreamcli man groff readelf lintian \
  systemd-analyze cage; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "SKIPPED: missing ${missing[*]} (scripts/deps.sh test installs them)"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
output_dir=${2:-$work/out}
mkdir -p "$output_dir"
output_dir=$(cd "$output_dir" && pwd)
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

echo "== desktop-file-validate"
desktop-file-validate "$source_dir/packaging/vorn-viewer.desktop" || fail "desktop entry"
desktop-file-validate "$source_dir/packaging/vorn-viewer-kiosk.desktop" || fail "kiosk's autostart entry"

echo "== cpack"
rm -f "$output_dir"/vorn-viewer_*.deb
if ! (cd "$build_dir" && cpack -G DEB -B "$output_dir") >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  fail "cpack"
  exit 1
fi
debs=("$output_dir"/vorn-viewer_*.deb)
deb=${debs[0]}
if [ ! -f "$deb" ]; then
  cat "$work/cpack.log"
  fail "cpack made no vorn-viewer package"
  exit 1
fi
echo "$deb"

echo "== contents"
# Permissions, owner and path of every entry, directories left out.
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $1, $2, $NF }' | sort >"$work/contents"
cat >"$work/expected" <<'EOF'
-rw-r--r-- root/root ./usr/share/applications/vorn-viewer.desktop
-rw-r--r-- root/root ./usr/share/doc/vorn-viewer/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/vorn-viewer/copyright
-rw-r--r-- root/root ./usr/share/doc/vorn-viewer/examples/vorn-viewer-kiosk-cage.service
-rw-r--r-- root/root ./usr/share/icons/hicolor/48x48/apps/vorn-viewer.png
-rw-r--r-- root/root ./usr/share/icons/hicolor/scalable/apps/vorn-viewer.svg
-rw-r--r-- root/root ./usr/share/man/man1/vorn-viewer-doctor.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/vorn-viewer.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/vorn-viewer-kiosk.1.gz
-rw-r--r-- root/root ./usr/share/metainfo/org.example.vorn_viewer.metainfo.xml
-rw-r--r-- root/root ./usr/lib/systemd/user/vorn-viewer-kiosk.service
-rw-r--r-- root/root ./usr/share/vorn-viewer/vorn-viewer-kiosk.desktop
-rwxr-xr-x root/root ./usr/bin/vorn-viewer
-rwxr-xr-x root/root ./usr/bin/vorn-viewer-doctor
-rwxr-xr-x root/root ./usr/bin/vorn-viewer-kiosk
EOF
sort -o "$work/expected" "$work/expected"
diff -u "$work/expected" "$work/contents" || fail "package contents differ (- expected, + found)"
if dpkg-deb -c "$deb" | awk '$1 ~ /^d/ && ($1 != "drwxr-xr-x" || $2 != "root/root")' | grep .; then
  fail "folders above are not drwxr-xr-x root/root"
fi

dpkg-deb -x "$deb" "$work/root"
icon=$(file -b "$work/root/usr/share/icons/hicolor/48x48/apps/vorn-viewer.png")
case "$icon" in
  "PNG image data, 48 x 48,"*) ;;
  *) fail "48x48 icon is: $icon" ;;
esac
cmp -s "$work/root/usr/share/applications/vorn-viewer.desktop" \
  "$source_dir/packaging/vorn-viewer.desktop" || fail "packaged desktop entry differs"
for key in Name Comment; do
  grep -q "^$key\[vi\]=" "$work/root/usr/share/applications/vorn-viewer.desktop" ||
    fail "desktop entry has no $key[vi]"
done
# The class that the launcher gives the browser's window on X11
# (--class=vorn-viewer), so that docks match the window to this entry.
grep -qx "StartupWMClass=vorn-viewer" "$work/root/usr/share/applications/vorn-viewer.desktop" ||
  fail "desktop entry does not name the window class vorn-viewer in StartupWMClass"

echo "== the example system unit"
# The kiosk under cage on a board without a desktop: systemd's own check of
# the file as the package installs it (cage must be installed, since the
# check looks for the program that it starts).
mkdir "$work/units"
cp "$work/root/usr/share/doc/vorn-viewer/examples/vorn-viewer-kiosk-cage.service" "$work/units/"
# Every line it prints is a fault: an unknown key is only a warning to it.
if ! systemd-analyze verify --man=no "$work/units/vorn-viewer-kiosk-cage.service" \
  >"$work/verify-cage.log" 2>&1 || [ -s "$work/verify-cage.log" ]; then
  sed 's/^/  /' "$work/verify-cage.log"
  fail "systemd-analyze verify vorn-viewer-kiosk-cage.service"
fi

echo "== appstreamcli validate"
# --no-net: the screenshots' addresses are not fetched.
metainfo=$work/root/usr/share/metainfo/org.example.vorn_viewer.metainfo.xml
appstreamcli validate --no-net "$metainfo" || fail "AppStream metadata"
launchable=$(sed -n 's|.*<launchable type="desktop-id">\(.*\)</launchable>.*|\1|p' "$metainfo")
[ -f "$work/root/usr/share/applications/$launchable" ] ||
  fail "AppStream metadata launches '$launchable', which the package lacks"
for lang in en vi; do
  attr=; [ "$lang" = en ] || attr=" xml:lang=\"$lang\""
  for tag in summary p; do
    grep -q "<$tag$attr>" "$metainfo" || fail "AppStream metadata has no <$tag> in $lang"
  done
done

echo "== manual pages"
for page in vorn-viewer vorn-viewer-doctor vorn-viewer-kiosk; do
  gz=$work/root/usr/share/man/man1/$page.1.gz
  # Warnings of man and groff go to standard error: there must be none.
  LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings=w -E UTF-8 -l "$gz" 2>"$work/man.err" >"$work/man.out" ||
    fail "man $page"
  gzip -dc "$gz" | groff -ww -man -Tutf8 -z 2>>"$work/man.err"
  if [ -s "$work/man.err" ]; then
    sed 's/^/  /' "$work/man.err"
    fail "man $page warns"
  fi
  # The sections that say how to use it.
  for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" FILES "SEE ALSO"; do
    grep -q "^$section\$" "$work/man.out" || fail "$page(1) has no $section section"
  done
done

echo "== copyright"
copyright=$work/root/usr/share/doc/vorn-viewer/copyright
head -n 1 "$copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "copyright is not machine-readable (DEP-5)"
grep -q '^License: Expat$' "$copyright" || fail "copyright does not name the Expat (MIT) licence"
grep -q "^Copyright: $(sed -n 's/^Copyright (c) //p' "$source_dir/LICENSE")\$" "$copyright" ||
  fail "copyright holder differs from LICENSE"
# The licence text of the copyright file, without its indentation, is LICENSE's
# from the permission notice on.
awk '/^License: Expat$/ { text = ""; inside = 1; next } inside { text = text $0 "\n" }
  END { printf "%s", text }' "$copyright" | sed 's/^ //; s/^\.$//' >"$work/licence"
sed -n '/^Permission is hereby granted/,$p' "$source_dir/LICENSE" | diff -u - "$work/licence" ||
  fail "licence text of copyright differs from LICENSE"

echo "== hardening"
# What dpkg-buildflags asks for leaves these marks in the program (grep
# without -q: it would stop reading early, and readelf fail on the closed pipe).
# Only a build with VORN_HARDEN (the release preset) has them all.
cache=$build_dir/CMakeCache.txt
marks=(GNU_RELRO 'Type:.*DYN')
if grep '^VORN_HARDEN:BOOL=ON$' "$cache" >/dev/null; then
  marks+=(' __stack_chk_fail@' ' __[a-z]*printf_chk@')
  grep '^VORN_BUILD_MAINT_OPTIONS:STRING=.*hardening=+\(bindnow\|all\)' "$cache" >/dev/null &&
    marks+=('FLAGS.*BIND_NOW')
else
  echo "(a build without VORN_HARDEN: only RELRO and PIE are checked)"
fi
for program in vorn-viewer vorn-viewer-doctor vorn-viewer-kiosk; do
  binary=$work/root/usr/bin/$program
  readelf -lW "$binary" >"$work/elf"
  readelf -dhW --dyn-syms "$binary" >>"$work/elf"
  for mark in "${marks[@]}"; do
    grep "$mark" "$work/elf" >/dev/null || fail "$program: no '$mark' (relro, PIE, stack protector, fortify, now)"
  done
done

echo "== systemd-analyze verify"
# The kiosk's user unit against the package as installed: its ExecStart
# program is looked for in the root, and the unit is checked as a user
# manager would load it.
unit=$work/root/usr/lib/systemd/user/vorn-viewer-kiosk.service
if command -v systemd-analyze >/dev/null; then
  sed "s|^ExecStart=/usr/bin/|ExecStart=$work/root/usr/bin/|" "$unit" >"$work/vorn-viewer-kiosk.service"
  # A user manager needs a runtime folder; every line it prints is a fault
  # (an unknown key is only a warning to it, and the exit status stays 0).
  install -d -m 700 "$work/runtime"
  if ! XDG_RUNTIME_DIR=$work/runtime systemd-analyze verify --user --man=no \
    "$work/vorn-viewer-kiosk.service" >"$work/verify.log" 2>&1 || [ -s "$work/verify.log" ]; then
    sed 's/^/  /' "$work/verify.log"
    fail "systemd-analyze verify of the kiosk's unit"
  fi
  for setting in Type=notify Restart=always StartLimitIntervalSec=0 "RestartPreventExitStatus=3 4" \
    WatchdogSec=30 PartOf=graphical-session.target WantedBy=graphical-session.target \
    SyslogIdentifier=vorn-viewer-kiosk; do
    grep -qx "$setting" "$unit" || fail "the kiosk's unit lacks $setting"
  done
  # The kiosk's longest stop: a search under way while the sign is up when
  # SIGTERM comes (3 s each for the address in use, the remembered one and
  # the preset, 2.5 s of discovery and the 3 s of a probe it began), then
  # the 10 s that Browser.close gets and 3 s for its helpers: 27.5 s.
  timeout=$(sed -n 's/^TimeoutStopSec=//p' "$unit")
  [[ "$timeout" =~ ^[0-9]+$ ]] && [ "$timeout" -ge 28 ] ||
    fail "the kiosk's unit gives its stop ${timeout:-no} s, less than the 27.5 s it may need"
else
  echo "(no systemd-analyze: the unit is not verified)"
fi

echo "== fields"
field() { dpkg-deb -f "$deb" "$1"; }
dpkg-deb -f "$deb" Package Version Architecture Section Depends Recommends Suggests Maintainer
[ "$(field Package)" = vorn-viewer ] || fail "Package"
# The architecture built for: a cross build's (VORN_DEB_HOST_ARCH), else this machine's.
arch=$(sed -n 's/^VORN_DEB_HOST_ARCH:STRING=//p' "$cache")
arch=${arch:-$(dpkg --print-architecture)}
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is not $arch"
[ "$(field Section)" = net ] || fail "Section"
[ "$(field Recommends)" = xdg-utils ] || fail "Recommends"
[ "$(field Suggests)" = chromium ] || fail "Suggests"
depends=", $(field Depends),"
# zenity, so that a launcher started from the menu can ask; what
# dpkg-shlibdeps finds (libc6); and libcurl once, at the version that the
# probe's options need (libcurl4t64 on Debian 13).
for wanted in zenity "libc6 (>= "; do
  [[ "$depends" == *", $wanted"* ]] || fail "Depends lacks $wanted"
done
curl_depends=$(field Depends | tr ',' '\n' | sed -n 's/^ *\(libcurl[^ ]*\)/\1/p')
[[ "$curl_depends" =~ ^libcurl4(t64)?\ \(\>=\ 7\.87\.0\)$ ]] ||
  fail "Depends does not name libcurl once, at 7.87.0 or later: ${curl_depends//$'\n'/; }"
maintainer=$(sed -n 's/^VORN_PACKAGE_MAINTAINER:STRING=//p' "$cache")
[ "$(field Maintainer)" = "$maintainer" ] || fail "Maintainer is not VORN_PACKAGE_MAINTAINER ($maintainer)"

echo "== lintian --pedantic"
status=0
lintian --pedantic --display-info --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 || status=$?
grep -v 'running with root privileges' "$work/lintian.log" || true
[ "$status" -eq 0 ] || fail "lintian reported errors or warnings (lines starting with E: or W:)"

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "package checks passed"
