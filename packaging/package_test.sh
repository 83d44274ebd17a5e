#!/usr/bin/env bash
# Checks the desktop entry and the Debian package made from a build folder.
#   packaging/package_test.sh BUILD_DIR [OUTPUT_DIR]
# Builds the package with cpack (into OUTPUT_DIR when given, where it stays;
# else into a temporary folder), then checks the desktop entry with
# desktop-file-validate, the package's files and fields, and runs lintian once:
# its errors fail the check, its warnings and notes are listed.
# Exit status: 0 passed, 1 failed, 77 skipped (a tool is missing).
set -euo pipefail

build_dir=$(cd "${1:?usage: $0 BUILD_DIR [OUTPUT_DIR]}" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)

missing=()
for tool in cpack dpkg-deb dpkg-shlibdeps file desktop-file-validate lintian; do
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
-rw-r--r-- root/root ./usr/share/icons/hicolor/48x48/apps/vorn-viewer.png
-rw-r--r-- root/root ./usr/share/icons/hicolor/scalable/apps/vorn-viewer.svg
-rwxr-xr-x root/root ./usr/bin/vorn-viewer
-rwxr-xr-x root/root ./usr/bin/vorn-viewer-doctor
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

echo "== fields"
field() { dpkg-deb -f "$deb" "$1"; }
dpkg-deb -f "$deb" Package Version Architecture Section Depends Recommends Suggests Maintainer
[ "$(field Package)" = vorn-viewer ] || fail "Package"
[ "$(field Section)" = net ] || fail "Section"
[ "$(field Recommends)" = "zenity, xdg-utils" ] || fail "Recommends"
[ "$(field Suggests)" = chromium ] || fail "Suggests"
# Filled by dpkg-shlibdeps from the libraries that the program links.
[[ "$(field Depends)" == *libc6* ]] || fail "Depends lacks what dpkg-shlibdeps finds"

echo "== lintian"
status=0
lintian --fail-on error --display-info "$deb" >"$work/lintian.log" 2>&1 || status=$?
grep -v 'running with root privileges' "$work/lintian.log" || true
[ "$status" -eq 0 ] || fail "lintian reported errors (lines starting with E:)"

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "package checks passed"
