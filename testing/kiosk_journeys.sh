#!/usr/bin/env bash
# The kiosk's journeys, played with the real kiosk and Debian's Chromium
# under Xvfb (with no window manager, or under openbox) or in a headless
# sway, each journey a function of its own in namespaces of its own, with
# the harness that the launcher's journeys use (testing/lib/journeys.sh):
# a workstation running the kiosk as an unprivileged user and a server host
# running the demo server, joined by a veth pair and nothing else.
#
#   testing/kiosk_journeys.sh KIOSK DEMO_SERVER OUT_DIR [NUMBER...]
#
#    1 fills-x        the server answers: the dashboard covers the screen of
#                     an X server without a window manager: every pixel of the
#                     top 100 rows and of the edges is the page's own (no bar,
#                     no bubble, no title bar, no frame), and the window is at
#                     0,0 at least the screen's size
#    2 fills-openbox  the same under openbox
#    3 fills-sway     the same under headless sway (Wayland, no Xwayland)
#    4 server-late    nothing answers at the start: the local page (its colour,
#                     and its title, the window's name, with the next try and
#                     the address tried with its error); the state line names
#                     them too; the server starts: the dashboard within 15 s
#                     of the next try
#    5 browser-killed the browser killed (SIGKILL): the dashboard back within 5 s
#    6 renderer-crash the page's renderer killed ("Aw, Snap!"): the dashboard back
#    7 server-away    the server stopped: the sign over the last frame; started
#                     again: the dashboard, without the sign
#    8 stop-cookie    SIGTERM: the browser gone within 10 s, exit status 0; the
#                     cookie that the dashboard set is sent on the next start
#    9 orphan-lock    a kiosk killed (SIGKILL) leaves its browser running: the
#                     next kiosk ends it and starts its own; a SingletonLock
#                     naming another host: cleared, the browser starts
#   10 second-kiosk   a second kiosk exits with status 4, the first and its
#                     browser untouched
#   11 no-address     an address with a password: no process's command line
#                     shows the address or the password
#   12 cage           the kiosk as the client of cage, the kiosk compositor of a
#                     board without a desktop (its output a window of a headless
#                     sway, since cage's own headless output gives grim no
#                     frames): the dashboard fills cage's output; the kiosk
#                     chose Wayland though cage set DISPLAY too (Xwayland);
#                     the doctor, run as the user, names the kiosk running
#                     outside its unit, under cage; the kiosk stopped, cage ends
#   13 memory         a memory limit of 100 MiB in kiosk.json, the server
#                     stopped at once: no restart while it does not answer;
#                     started again: the browser is renewed, the dashboard back
#   14 network-late   the workstation's link down and without an address at
#                     the start: the local page; the link and its address come
#                     between two tries: the dashboard within 5 s of the address
#   15 moved-server   the remembered address leads nowhere and the server
#                     announces itself at another: found by discovery, saved,
#                     the dashboard
#
# The policy file of the harness is used without "TranslateEnabled": false,
# and the locale is C.UTF-8 on a Vietnamese page: no translation offer may
# show, by the kiosk's own flags. The long waits of the decisions (the
# back-off, the 2 x 15 s before the sign) are the unit tests' (fake clock);
# journey 7 waits for the sign once, as the screen does.
#
# OUT_DIR receives each journey's last screenshot (N-NAME.png), logs (the
# kiosk's state lines among them) and, in recoveries.txt, the time of each
# recovery, and the kiosk's own memory and CPU while the dashboard is shown.
# Exit status: 0 when every journey passed, 1 when one failed, 77 (skipped)
# without root or namespaces.
set -euo pipefail
# shellcheck source=testing/lib/journeys.sh
. "$(dirname "$0")/lib/journeys.sh"
# shellcheck source=scripts/lib/demo_server.sh
. "$(dirname "$0")/../scripts/lib/demo_server.sh"
# shellcheck source=testing/lib/kiosk.sh
. "$(dirname "$0")/lib/kiosk.sh"
# shellcheck source=testing/lib/kiosk_profile_journeys.sh
. "$(dirname "$0")/lib/kiosk_profile_journeys.sh"
# shellcheck source=testing/lib/kiosk_board_journeys.sh
. "$(dirname "$0")/lib/kiosk_board_journeys.sh"

readonly kAddress=http://$kServerHost:$kPort
readonly kHealthyDot='#66BB6A'  # the dashboard's status dot once its server answered
readonly kLocalPageColour='#0B3D91'
readonly kSignColour='#B71C1C'
readonly kKioskClass=vorn-viewer-kiosk

# What the journeys share is in testing/lib/kiosk.sh; journeys 9 to 11 (the
# profile, the lock, the process list) in testing/lib/kiosk_profile_journeys.sh,
# 12 to 15 (the kiosk on a board) in testing/lib/kiosk_board_journeys.sh.

# --- The journeys --------------------------------------------------------------

# 1, 2, 3: the dashboard fills the screen.
journey_fills() {
  remember "$kAddress"
  start_kiosk
  await_state dashboard 30 >/dev/null
  expect_dashboard_screen
  expect_window_covers
  # A translation offer would come a moment after the load.
  sleep 2
  expect_page_pixels "$out/$number-$name.png" 3
  stop_kiosk
}
journey_1() { journey_fills; }
journey_2() { journey_fills; }
journey_3() { journey_fills; }

journey_4() {
  remember "$kAddress"
  stop_demo_server
  start_kiosk
  await_state local-page 30 >/dev/null
  # The page after the first try, read back from the window's name (its
  # title) and from the screen.
  local title
  await_title "VORN Viewer: Chưa kết nối được máy chủ VORN. Thử lại lúc *" 10
  say "the window's name: $title"
  [[ "$title" == *". Lỗi gần nhất: $kAddress: kết nối bị từ chối"* ]] ||
    fail "the local page does not name the address tried and why it failed"
  screen_shows 5 "$kLocalPageColour" "$out/$number-$name-local.png"
  expect_page_pixels "$out/$number-$name-local.png" 5
  grep -q "local-page $kAddress: $kAddress: kết nối bị từ chối" "$log/kiosk.log" ||
    fail "the state line does not name the address tried and why it failed"
  start_server_demo --no-discovery
  local started=$EPOCHREALTIME
  await_state dashboard 20 >/dev/null
  expect_dashboard_screen 15
  note "server started: the dashboard after $(elapsed "$started") s (a try comes at most 5 s after the first failure)"
  stop_kiosk
}

journey_5() {
  remember "$kAddress"
  start_kiosk
  await_state dashboard 30 >/dev/null
  local browser started
  browser=$(browser_pid)
  started=$EPOCHREALTIME
  kill -KILL "$browser"
  await_state dashboard 5 2 >/dev/null
  screen_shows 5 "$kHealthyDot" "$out/$number-$name.png"
  note "browser killed: the dashboard back after $(elapsed "$started") s"
  [ "$(browser_pid)" != "$browser" ] || fail "the browser was not started anew"
  stop_kiosk
}

journey_6() {
  remember "$kAddress"
  start_kiosk
  await_state dashboard 30 >/dev/null
  expect_dashboard_screen
  local started=$EPOCHREALTIME renderer killed=0
  # The page's renderers: every renderer but those of the browser's own
  # interface.
  for renderer in $(pgrep -u "$kUid" -f -- '--type=renderer'); do
    grep -q -- --top-chrome-webui "/proc/$renderer/cmdline" && continue
    kill -KILL "$renderer" && killed=$((killed + 1))
  done
  [ "$killed" -gt 0 ] || fail "no renderer of the page was found"
  await_state loading 10 2 >/dev/null
  grep -q "loading $kAddress: trang bị lỗi (Aw, Snap!)" "$log/kiosk.log" ||
    fail "the crash was not seen as one"
  await_state dashboard 10 2 >/dev/null
  screen_shows 10 "$kHealthyDot" "$out/$number-$name.png"
  note "renderer killed: the dashboard back after $(elapsed "$started") s"
  stop_kiosk
}

journey_7() {
  remember "$kAddress"
  start_kiosk
  await_state dashboard 30 >/dev/null
  expect_dashboard_screen
  # The kiosk's own share while the dashboard is shown.
  local before after
  before=$(awk '{ print $14 + $15 }' "/proc/$kiosk/stat")
  sleep 10
  after=$(awk '{ print $14 + $15 }' "/proc/$kiosk/stat")
  note "the kiosk while the dashboard is shown: $(awk '/VmRSS/ { print $2 }' "/proc/$kiosk/status") KiB resident, $(awk -v t=$((after - before)) -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.2f", t / hz / 10 * 100 }') % of a core over 10 s"
  local stopped=$EPOCHREALTIME started
  stop_demo_server
  await_state stale 40 >/dev/null
  screen_shows 5 "$kSignColour" "$out/$number-$name-sign.png"
  note "server stopped: the sign after $(elapsed "$stopped") s (two failed probes 15 s apart)"
  start_server_demo --no-discovery
  started=$EPOCHREALTIME
  await_state dashboard 20 2 >/dev/null
  screen_shows 10 "$kHealthyDot" "$out/$number-$name.png"
  convert "$out/$number-$name.png" -format %c histogram:info:- | grep -qi "$kSignColour" &&
    fail "the sign is still there"
  note "server back: the dashboard without the sign after $(elapsed "$started") s (the next try comes within 15 s)"
  stop_kiosk
}

journey_8() {
  remember "$kAddress"
  start_kiosk
  await_state dashboard 30 >/dev/null
  expect_dashboard_screen
  grep -q "GET / 200 from $kWorkstation\$" "$log/server.log" || fail "the first load sent a cookie"
  stop_kiosk
  start_kiosk
  await_state dashboard 30 2 >/dev/null
  expect_dashboard_screen
  grep -q "GET / 200 from $kWorkstation with cookie vorn_demo_visit=" "$log/server.log" ||
    fail "the cookie that the dashboard set is not sent after the restart"
  say "the dashboard's cookie survived the stop"
  stop_kiosk
}

# --- Inside a journey's namespaces -------------------------------------------
if [ "${1:-}" = --journey ]; then
  journey_enter "$2" "$3" "$4"
  home=$work/home-$number
  start_server_demo --no-discovery
  journey_user C.UTF-8 "$home"
  case $number in
    2) journey_display openbox ;;
    3 | 12) journey_display wayland ;;
    *) journey_display x ;;
  esac
  "journey_$number"
  exit 0
fi

# --- Outside: prepare, play every journey, report ----------------------------
if [ $# -lt 3 ]; then
  echo "usage: $0 KIOSK DEMO_SERVER OUT_DIR [NUMBER...]" >&2
  exit 2
fi
kiosk_program=$1 demo_server=$2 out=$3
shift 3
journeys=(1:fills-x 2:fills-openbox 3:fills-sway 4:server-late 5:browser-killed
  6:renderer-crash 7:server-away 8:stop-cookie 9:orphan-lock 10:second-kiosk 11:no-address
  12:cage 13:memory 14:network-late 15:moved-server)
journeys_choose "$@"
journeys_check chromium Xvfb openbox xdotool xprop import convert nft ip nsenter setpriv \
  dbus-daemon sway swaymsg grim pgrep cage Xwayland
# The doctor, which journey 12 runs, is built beside the kiosk.
doctor_program=$(dirname "$kiosk_program")/vorn-viewer-doctor
[ -x "$doctor_program" ] || { echo "FAIL: no $doctor_program beside the kiosk" >&2; exit 1; }
journeys_prepare --translation-offered
cp "$kiosk_program" "$work/vorn-viewer-kiosk"
cp "$doctor_program" "$work/vorn-viewer-doctor"
cp "$demo_server" "$work/vorn-demo-server"
for journey in "${journeys[@]}"; do
  install -d -o "$kUid" -g "$kUid" "$work/home-${journey%%:*}"
done
rm -f "$out/recoveries.txt"
mkdir -p "$out"
touch "$work/out/recoveries.txt"
journeys_play "$(realpath "$0")" "$out"
