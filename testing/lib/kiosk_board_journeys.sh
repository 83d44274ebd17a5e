# shellcheck shell=bash
# The kiosk's journeys 12 to 15 (testing/kiosk_journeys.sh): the kiosk on a
# board: under cage, its browser's memory, a network that comes late, a
# moved server.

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
  expect_page_pixels "$out/$number-$name.png" 3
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
  # Between two tries: once the second has failed (the local page names
  # another next try), the next one is 7.5 to 10 s away.
  local title
  await_state local-page 20 >/dev/null
  await_title "*. Thử lại lúc *" 10
  await_title "*. Thử lại lúc *" 10 "$title"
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

