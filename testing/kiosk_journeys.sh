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

readonly kAddress=http://$kServerHost:$kPort
readonly kHealthyDot='#66BB6A'  # the dashboard's status dot once its server answered
readonly kLocalPageColour='#0B3D91'
readonly kSignColour='#B71C1C'
readonly kKioskClass=vorn-viewer-kiosk

# --- What the journeys share ---------------------------------------------------

kiosk=
# Starts the kiosk as the user in the background, its standard error (the
# state lines) appended to kiosk.log; `kiosk` is its process id (setpriv and
# env exec it, so that signals reach the kiosk itself).
start_kiosk() {
  setpriv --reuid="$kUid" --regid="$kUid" --clear-groups env -i "${user_env[@]}" \
    "$work/vorn-viewer-kiosk" 2>>"$log/kiosk.log" &
  kiosk=$!
  say "kiosk $kiosk started"
}
# The number of state lines so far that name state $1.
lines_of() { grep -c " $1\( \|:\|$\)" "$log/kiosk.log" || true; }
# Waits at most $2 seconds for state line number $3 (default: one more than
# now) of state $1; prints the seconds it took, in tenths.
await_state() {
  local wanted=${3:-$(($(lines_of "$1") + 1))} started=$EPOCHREALTIME
  local deadline=$((SECONDS + $2))
  until [ "$(lines_of "$1")" -ge "$wanted" ]; do
    [ "$SECONDS" -lt "$deadline" ] || fail "no state line \"$1\" within $2 s"
    kill -0 "$kiosk" 2>/dev/null || fail "the kiosk has ended"
    sleep 0.05
  done
  elapsed "$started"
}
# Seconds since the $EPOCHREALTIME $1, to a tenth.
elapsed() { awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }'; }
# Notes a figure for the closing note.
note() { echo "journey $number ($name): $*" >>"$out/recoveries.txt"; say "$*"; }
# Whether process $1 runs (a zombie that its parent has yet to reap does not).
alive() { local state; state=$(ps -o stat= -p "$1") && [[ "$state" != Z* ]]; }
# The kiosk's browser: its child.
browser_pid() { pgrep -P "$kiosk" | head -n 1; }
# Waits at most $1 seconds for the screen to show colour $2; keeps it in $3.
screen_shows() {
  screenshot root "$3" "$2" "$1" || fail "the screen does not show $2 within $1 s"
}
# The smallest of each pixel's brightest channel in the region $2 (WxH+X+Y)
# of picture $1, 0 to 255.
darkest() {
  convert "$1" -crop "$2" +repage -channel RGB -separate -evaluate-sequence Max \
    -format '%[fx:int(minima*255+0.5)]' info:
}
# Every pixel of the top 100 rows and of the edges of the screenshot $1 is
# the page's: the dashboard and the local page have no dark pixel there,
# where a browser's bar, bubble or text, a window manager's title bar, or
# the screen's black beyond a window would.
expect_page_pixels() {
  local region level w=$kScreenWidth h=$kScreenHeight
  for region in "${w}x100+0+0" "1x${h}+0+0" "1x${h}+$((w - 1))+0" "${w}x1+0+$((h - 1))"; do
    level=$(darkest "$1" "$region")
    [ "$level" -ge 100 ] || fail "a pixel in $region of the screen is not the page's (level $level)"
  done
  say "the top 100 rows and the edges are the page's own"
}
# The kiosk's window covers the screen: at 0,0, at least its size; under X
# its class is the kiosk's.
expect_window_covers() {
  local geometry
  if [ "$screen" = wayland ]; then
    geometry=$(as_user swaymsg --type get_tree --raw | /usr/bin/python3 -c '
import json, sys
def walk(n):
    if n.get("pid") and n.get("visible"):
        r = n["rect"]
        print(n.get("app_id"), "%d,%d %dx%d" % (r["x"], r["y"], r["width"], r["height"]))
    for c in n.get("nodes", []) + n.get("floating_nodes", []):
        walk(c)
walk(json.load(sys.stdin))')
    [ "$geometry" = "$kKioskClass 0,0 ${kScreenWidth}x$kScreenHeight" ] ||
      fail "sway's windows are not the kiosk's alone over the screen: $geometry"
  else
    local id
    id=$(xdotool search --onlyvisible --class "^$kKioskClass\$" | head -n 1) ||
      fail "no visible window of class $kKioskClass"
    eval "$(xdotool getwindowgeometry --shell "$id")"
    # shellcheck disable=SC2153  # set by the eval
    if [ "$X" -gt 0 ] || [ "$Y" -gt 0 ] || [ "$WIDTH" -lt "$kScreenWidth" ] ||
      [ "$HEIGHT" -lt "$kScreenHeight" ]; then
      fail "the window is at $X,$Y, $WIDTH x $HEIGHT, not over the whole screen"
    fi
    geometry="$X,$Y ${WIDTH}x$HEIGHT, $(xprop -id "$id" WM_CLASS | sed 's/.*= //')"
  fi
  say "window: $geometry"
}
# The dashboard has reached its server on the screen, within $1 seconds.
expect_dashboard_screen() {
  screen_shows "${1:-30}" "$kHealthyDot" "$out/$number-$name.png"
  say "the dashboard shows its server answering"
}
# Stops the kiosk with SIGTERM; it must end with status 0, its browser with it.
stop_kiosk() {
  local started=$EPOCHREALTIME status=0
  kill -TERM "$kiosk"
  wait "$kiosk" || status=$?
  [ "$status" -eq 0 ] || fail "the kiosk exited with $status after SIGTERM, not 0"
  local waited
  waited=$(elapsed "$started")
  for _ in $(seq 100); do
    pgrep -u "$kUid" -f "$home/.vorn-viewer/kiosk-profile" >/dev/null || break
    sleep 0.1
  done
  ! pgrep -u "$kUid" -f "$home/.vorn-viewer/kiosk-profile" >/dev/null ||
    fail "a browser on the kiosk's profile outlived the kiosk by 10 s"
  note "SIGTERM: exit status 0 after $waited s, the browser gone"
}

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
  capture root "$out/$number-$name.png"
  expect_page_pixels "$out/$number-$name.png"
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
  local id title deadline=$((SECONDS + 10))
  until [[ "${title:-}" == "VORN Viewer: Chưa kết nối được máy chủ VORN. Thử lại lúc "* ]]; do
    [ "$SECONDS" -lt "$deadline" ] || fail "the local page does not say when it tries again: $title"
    id=$(xdotool search --onlyvisible --class "^$kKioskClass\$" | head -n 1) || true
    title=$(xdotool getwindowname "$id" 2>/dev/null) || true
    sleep 0.1
  done
  say "the window's name: $title"
  [[ "$title" == *". Lỗi gần nhất: $kAddress: kết nối bị từ chối"* ]] ||
    fail "the local page does not name the address tried and why it failed"
  screen_shows 5 "$kLocalPageColour" "$out/$number-$name-local.png"
  expect_page_pixels "$out/$number-$name-local.png"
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

journey_9() {
  remember "$kAddress"
  local profile=$home/.vorn-viewer/kiosk-profile browser orphan lock
  # A kiosk killed: its browser sees its pipe end, and ends too.
  start_kiosk
  await_state dashboard 30 >/dev/null
  browser=$(browser_pid)
  kill -KILL "$kiosk"
  { wait "$kiosk"; } 2>/dev/null || true
  for _ in $(seq 50); do alive "$browser" || break; sleep 0.1; done
  if alive "$browser"; then
    say "the killed kiosk's browser $browser runs on"
  else
    say "the killed kiosk's browser ended with its pipe"
  fi

  # A browser left running on the profile (one that outlived its kiosk, or
  # was started by hand): the next kiosk ends it before its own start.
  as_user setsid /usr/bin/chromium "--user-data-dir=$profile" --no-first-run --kiosk \
    --ozone-platform=x11 about:blank >"$log/orphan.log" 2>&1 &
  for _ in $(seq 100); do
    orphan=$(readlink "$profile/SingletonLock" 2>/dev/null) && [ "${orphan%-*}" = "$(hostname)" ] &&
      alive "${orphan##*-}" && break
    sleep 0.1
  done
  orphan=${orphan##*-}
  alive "$orphan" || fail "the stand-in orphan browser did not start"
  say "a browser $orphan runs on the kiosk's profile"
  start_kiosk
  await_state dashboard 30 2 >/dev/null
  ! alive "$orphan" || fail "the orphan browser $orphan still runs: $(ps -o pid,ppid,pgid,stat,args -p "$orphan" | cut -c1-150)"
  expect_dashboard_screen
  say "the orphan was ended, the kiosk's own browser shows the dashboard"
  stop_kiosk

  # A host name changed, or a home folder that another machine shares.
  as_user ln -sfn "another-host-4242" "$profile/SingletonLock"
  start_kiosk
  await_state dashboard 30 3 >/dev/null
  expect_dashboard_screen
  lock=$(readlink "$profile/SingletonLock")
  [ "$lock" = "$(hostname)-$(browser_pid)" ] || fail "SingletonLock names $lock"
  say "a SingletonLock of another host was cleared; it names $lock now"
  stop_kiosk
}

journey_10() {
  remember "$kAddress"
  start_kiosk
  await_state dashboard 30 >/dev/null
  local first=$kiosk browser status=0
  browser=$(browser_pid)
  setpriv --reuid="$kUid" --regid="$kUid" --clear-groups env -i "${user_env[@]}" \
    "$work/vorn-viewer-kiosk" 2>"$log/second.log" || status=$?
  [ "$status" -eq 4 ] || fail "the second kiosk exited with $status, not 4"
  grep -q "một kiosk khác đang chạy cho người dùng này (pid $first)" "$log/second.log" ||
    fail "the second kiosk does not name the first"
  kill -0 "$first" && [ "$(browser_pid)" = "$browser" ] || fail "the first kiosk was disturbed"
  say "the second kiosk exited with 4; the first and its browser run on"
  stop_kiosk
}

# --- The kiosk on a board: cage, memory, the network, a moved server --------

# 12: cage draws into a window of sway, which fills sway's output: that
# output is cage's screen, and grim reads it.
journey_12() {
  remember "$kAddress"
  as_user swaymsg default_border none >/dev/null || fail "sway did not take default_border"
  # As start_kiosk does, not through as_user: `cage` is cage itself.
  setpriv --reuid="$kUid" --regid="$kUid" --clear-groups env -i "${user_env[@]}" \
    WLR_BACKENDS=wayland WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
    cage -d -- "$work/vorn-viewer-kiosk" 2>>"$log/kiosk.log" &
  local cage=$! started=$EPOCHREALTIME
  for _ in $(seq 100); do
    kiosk=$(pgrep -P "$cage" -x vorn-viewer-kio | head -n 1) && break
    sleep 0.1
  done
  [ -n "$kiosk" ] || fail "cage did not start the kiosk"
  say "cage $cage started the kiosk $kiosk"
  await_state dashboard 30 >/dev/null
  expect_dashboard_screen
  note "under cage: the dashboard $(elapsed "$started") s after cage started"
  # sway shows one window, cage's, over the whole screen: cage's output.
  local windows
  windows=$(as_user swaymsg --type get_tree --raw | /usr/bin/python3 -c '
import json, sys
def walk(n):
    if n.get("pid") and n.get("visible"):
        r = n["rect"]
        print("%d,%d %dx%d" % (r["x"], r["y"], r["width"], r["height"]))
    for c in n.get("nodes", []) + n.get("floating_nodes", []):
        walk(c)
walk(json.load(sys.stdin))')
  [ "$windows" = "0,0 ${kScreenWidth}x$kScreenHeight" ] ||
    fail "cage's window is not alone over the screen: $windows"
  say "cage's output: ${kScreenWidth}x$kScreenHeight"
  sleep 2
  capture root "$out/$number-$name.png"
  expect_page_pixels "$out/$number-$name.png"
  # What cage gave the kiosk, and what the kiosk chose.
  tr '\0' '\n' <"/proc/$kiosk/environ" | grep -E '^(WAYLAND_)?DISPLAY=' >"$log/cage-env.log"
  grep -q '^DISPLAY=' "$log/cage-env.log" || fail "cage set no DISPLAY (is Xwayland installed?)"
  grep -q '^WAYLAND_DISPLAY=' "$log/cage-env.log" || fail "cage set no WAYLAND_DISPLAY"
  say "cage gave the kiosk $(tr '\n' ' ' <"$log/cage-env.log")"
  grep -q -- --ozone-platform=wayland "/proc/$(browser_pid)/cmdline" ||
    fail "the kiosk did not choose Wayland under cage: $(tr '\0' ' ' <"/proc/$(browser_pid)/cmdline" | cut -c1-300)"
  # And Xwayland, which cage started for DISPLAY, holds no window of it.
  local x_display
  x_display=$(sed -n 's/^DISPLAY=//p' "$log/cage-env.log")
  ! as_user DISPLAY="$x_display" xdotool search --class "$kKioskClass" >/dev/null 2>&1 ||
    fail "the kiosk's window is an X11 window of Xwayland"
  say "the browser runs on Wayland; Xwayland holds no window of it"
  # The doctor on the user's side: the kiosk runs outside its user unit.
  as_user "$work/vorn-viewer-doctor" >"$log/doctor.log" 2>&1 || true
  grep -q "Khoá của kiosk ($home/.vorn-viewer/kiosk.lock): do PID $kiosk (vorn-viewer-kio) giữ, chạy ngoài đơn vị người dùng; tiến trình cha: cage; .*; trình duyệt của nó: PID $(browser_pid)\.\$" \
    "$log/doctor.log" || fail "the doctor does not name the kiosk under cage: $(grep -A4 'Màn hình treo tường' "$log/doctor.log")"
  say "the doctor names the kiosk $kiosk, outside its unit, under cage"
  # The kiosk stopped: cage ends with it.
  kill -TERM "$kiosk"
  for _ in $(seq 100); do kill -0 "$cage" 2>/dev/null || break; sleep 0.1; done
  ! kill -0 "$cage" 2>/dev/null || fail "cage still runs 10 s after its kiosk was stopped"
  say "the kiosk stopped, cage ended"
}

journey_13() {
  remember "$kAddress"
  local limits=$home/.config/VORNViewer/kiosk.json
  echo '{ "memory_limit_mib": 100 }' >"$limits"
  chown "$kUid:$kUid" "$limits"
  local kiosk_started=$SECONDS browser started
  start_kiosk
  await_state dashboard 30 >/dev/null
  browser=$(browser_pid)
  stop_demo_server
  # The first reading comes 30 s after the start and is past the limit (the
  # browser holds about 400 MiB), but the probe that it asks fails.
  await_state stale 45 >/dev/null
  while [ $((SECONDS - kiosk_started)) -lt 33 ]; do sleep 0.2; done
  [ "$(browser_pid)" = "$browser" ] || fail "the browser was renewed while its server did not answer"
  grep -q "quá giới hạn 100 MiB" "$log/kiosk.log" && fail "a memory restart came during the outage"
  say "past the limit, the server away: the browser $browser and the sign stay"
  start_server_demo --no-discovery
  started=$EPOCHREALTIME
  await_state starting 25 2 >/dev/null
  grep -q "starting $kAddress: trình duyệt dùng [0-9]* MiB bộ nhớ, quá giới hạn 100 MiB" "$log/kiosk.log" ||
    fail "the restart does not say why"
  await_state dashboard 20 3 >/dev/null
  [ "$(browser_pid)" != "$browser" ] || fail "the browser was not renewed"
  expect_dashboard_screen 10
  note "memory past 100 MiB: renewed $(elapsed "$started") s after the server came back, not during the outage"
  stop_kiosk
}

journey_14() {
  remember "$kAddress"
  # A board that boots before its network: the link down, no address.
  ip addr flush dev vorn-ws
  ip link set vorn-ws down
  start_kiosk
  # Between two tries: the next one is 7.5 to 10 s away.
  await_state local-page 20 2 >/dev/null
  local started=$EPOCHREALTIME
  ip link set vorn-ws up
  ip addr add "$kWorkstation/24" dev vorn-ws
  ip route add 255.255.255.255/32 dev vorn-ws
  await_state dashboard 5 >/dev/null
  note "network up: the dashboard loaded $(elapsed "$started") s after the address came"
  expect_dashboard_screen 10
  stop_kiosk
}

journey_15() {
  # The server's host has another address now; nothing answers at the
  # remembered one, on the same network.
  remember "http://10.78.0.9:$kPort"
  stop_demo_server
  start_server_demo
  local started=$EPOCHREALTIME
  start_kiosk
  await_state dashboard 30 >/dev/null
  note "moved server: found by discovery and shown $(elapsed "$started") s after the start"
  grep -q "máy chủ ở địa chỉ mới: $kAddress" "$log/kiosk.log" || fail "the log does not name the new address"
  grep -q "\"server\": \"$kAddress\"" "$settings" || fail "the new address was not saved: $(cat "$settings")"
  say "saved: $(tr -d '\n' <"$settings")"
  expect_dashboard_screen 10
  stop_kiosk
}

journey_11() {
  local secret=hemmelig
  remember "http://kiosk:$secret@$kServerHost:$kPort"
  start_kiosk
  await_state dashboard 30 >/dev/null
  expect_dashboard_screen
  ps -eo args >"$log/processes.log"
  ! grep -F -e "$secret" -e "kiosk:" "$log/processes.log" >/dev/null ||
    fail "a command line shows the address: $(grep -F -e "$secret" -e "kiosk:" "$log/processes.log")"
  grep -q -- "--unsafely-treat-insecure-origin-as-secure=$kAddress " "$log/processes.log" ||
    fail "the browser was not given the server's origin"
  grep -q "dashboard http://kiosk:\*\*\*@$kServerHost:$kPort" "$log/kiosk.log" ||
    fail "the state line does not hide the password"
  say "no command line holds the address; the browser has its origin alone"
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
