# shellcheck shell=bash
# What the kiosk's journeys (testing/kiosk_journeys.sh) share: the kiosk
# started and stopped as the user, its state lines awaited, the screen read.
# Sourced after testing/lib/journeys.sh.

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
# The name (title) of the kiosk's window, where the local page says what it
# tried and when it tries again; nothing while there is no window.
window_title() {
  local id
  id=$(xdotool search --onlyvisible --class "^$kKioskClass\$" | head -n 1) || return 0
  xdotool getwindowname "$id" 2>/dev/null || true
}
# Waits at most $2 seconds for the kiosk's window name to match the pattern
# $1 and, given $3, to be another than $3; keeps it in `title`.
await_title() {
  local deadline=$((SECONDS + $2))
  title=$(window_title)
  # shellcheck disable=SC2053  # $1 is a pattern
  until [[ "$title" == $1 && "$title" != "${3-}" ]]; do
    [ "$SECONDS" -lt "$deadline" ] || fail "the kiosk's window is not named $1 within $2 s: $title"
    sleep 0.1
    title=$(window_title)
  done
}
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
# Every pixel of the top 100 rows and of the edges of the screen is the
# page's: the dashboard and the local page have no dark pixel there, where a
# browser's bar, bubble or text, a window manager's title bar, or the
# screen's black beyond a window would. Screenshots go to $1, again for at
# most $2 seconds while a check fails: a page that has just been loaded may
# be shown before all of it is painted (parts of it black for a frame or
# two on a busy machine), while a bar or a bubble stays.
expect_page_pixels() {
  local region level failed w=$kScreenWidth h=$kScreenHeight
  local deadline=$((SECONDS + $2))
  while :; do
    failed=
    capture root "$1" || failed="no screenshot"
    for region in "${w}x100+0+0" "1x${h}+0+0" "1x${h}+$((w - 1))+0" "${w}x1+0+$((h - 1))"; do
      [ -z "$failed" ] || break
      level=$(darkest "$1" "$region")
      [ "$level" -ge 100 ] || failed="a pixel in $region of the screen is not the page's (level $level)"
    done
    [ -n "$failed" ] || break
    [ "$SECONDS" -lt "$deadline" ] || fail "$failed"
    sleep 0.2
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
# Whether more than $2 seconds have passed since the $EPOCHREALTIME $1.
past() { awk -v a="$1" -v b="$EPOCHREALTIME" -v limit="$2" 'BEGIN { exit !(b - a > limit) }'; }
# Stops the kiosk with SIGTERM: its browser must be gone within 10 s of it,
# and the kiosk ended with status 0 within 15 s (its browser's helpers get
# up to 3 s more to write the cookies).
stop_kiosk() {
  local started=$EPOCHREALTIME status=0 browser_gone
  kill -TERM "$kiosk"
  while pgrep -u "$kUid" -f "$home/.vorn-viewer/kiosk-profile" >/dev/null; do
    ! past "$started" 10 || fail "a browser on the kiosk's profile still runs 10 s after SIGTERM"
    sleep 0.05
  done
  browser_gone=$(elapsed "$started")
  while alive "$kiosk"; do
    ! past "$started" 15 || fail "the kiosk still runs 15 s after SIGTERM"
    sleep 0.05
  done
  wait "$kiosk" || status=$?
  [ "$status" -eq 0 ] || fail "the kiosk exited with $status after SIGTERM, not 0"
  note "SIGTERM: the browser gone after $browser_gone s, exit status 0 after $(elapsed "$started") s"
}
