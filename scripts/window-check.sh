#!/usr/bin/env bash
# Refreshes the screenshots in docs/screenshots/ from the journeys in real
# windows (testing/window_journeys.sh, the test labelled "window"): it builds
# the launcher and the demo server, plays the journeys, and keeps
#   dashboard.png  the app window on the demo dashboard (first start)
#   prompt.png     the zenity prompt for an address (server not announcing)
#   error.png      the zenity error dialog after three wrong addresses
#   local-page.png the kiosk's own page while no server answers
#   sign.png       the kiosk's sign over the dashboard when its server went away
# made smaller for the repository.
#
#   sudo scripts/window-check.sh [OUTPUT_DIR]     (default docs/screenshots)
#
# Exit status: that of the journeys; the pictures of the journeys that passed
# are kept even when another failed.
set -euo pipefail
cd "$(dirname "$0")/.."
out_dir=${1:-docs/screenshots}
if [ "$(id -u)" -ne 0 ]; then
  echo "$0 needs root (namespaces and an unprivileged user id): sudo $0" >&2
  exit 1
fi

scripts/deps.sh test
cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)" --target vorn-viewer vorn-viewer-kiosk vorn-demo-server

journeys=build/release/testing/journeys
status=0
testing/window_journeys.sh build/release/vorn-viewer build/release/vorn-demo-server "$journeys" ||
  status=$?
testing/kiosk_journeys.sh build/release/vorn-viewer-kiosk build/release/vorn-demo-server \
  "$journeys" 4 7 || status=$?

mkdir -p "$out_dir"
for picture in dashboard:1-first-start prompt:3-typed-prompt error:4-wrong-thrice \
  local-page:4-server-late-local sign:7-server-away-sign; do
  name=${picture%%:*} shot=$journeys/${picture#*:}.png
  if [ -s "$shot" ]; then
    # The dashboard at two thirds of its size; all of them with 256 colours.
    resize=()
    [ "$name" = dashboard ] || [ "$name" = local-page ] || [ "$name" = sign ] && resize=(-resize 960x)
    convert "$shot" "${resize[@]}" -depth 8 -colors 256 -strip "$out_dir/$name.png"
    echo "$out_dir/$name.png: $(stat -c %s "$out_dir/$name.png") bytes"
  else
    echo "no $name.png: its journey did not get that far"
  fi
done
exit "$status"
