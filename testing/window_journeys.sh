#!/usr/bin/env bash
# The journeys of a user, played in real windows: the real launcher, Debian's
# Chromium and zenity, under Xvfb or in a Wayland session (sway, headless),
# typed into with xdotool (Xvfb) or through swaymsg (sway); what a dialog
# shows is read back through the accessibility interface (AT-SPI).
#
#   testing/window_journeys.sh VIEWER DEMO_SERVER OUT_DIR [NUMBER...]
#
#    1 first-start   no settings file; the launcher discovers the server on the
#                    server host, saves it (0600) and exits 0; the app window
#                    shows the dashboard, its name the page's title, its
#                    WM_CLASS the server's host and "vorn-viewer" (in every
#                    journey under Xvfb that opens the dashboard; under sway
#                    the window's app id is logged)
#    2 next-start    the remembered server answers: the window again, the
#                    settings file untouched, no discovery datagram on the wire
#    3 typed         the server does not announce itself: the prompt, the
#                    address typed without a scheme, the window, the address
#                    remembered as http://...
#    4 wrong-thrice  three addresses that lead nowhere: the error dialog; closing
#                    it ends the launcher with status 1, nothing remembered
#    5 c-locale      journey 3 under LANG=C
#    6 error-as-written  three wrong addresses, the third holding &, < and a
#                    backslash: the error window shows the whole message as
#                    written
#    7 wayland-tty   a Wayland compositor started from a text console
#                    (XDG_SESSION_TYPE=tty, no X server): Chromium cannot open
#                    a window and ends; the error dialog gives the address to
#                    open by hand, and the launcher ends with status 1
#    8 wayland       the same compositor in a Wayland session: the app window
#                    shows the dashboard
#    9 no-display    neither DISPLAY nor WAYLAND_DISPLAY, zenity installed: the
#                    prompt on the console (a terminal of tmux), the address
#                    typed there and saved; Chromium then cannot open a window,
#                    so the error reaches the console, and the status is 1
#   10 prompt-as-written  a remembered address holding _ and a backslash that
#                    does not answer: the prompt names it exactly as remembered
#   11 managed-policy  an administrator's managed policy file
#                    (CommandLineFlagSecurityWarningsEnabled false) in
#                    /etc/chromium/policies/managed: the dashboard window opens
#                    without the warning bar about the treat-as-secure flag
#
# Each journey is a function of its own (journey_N) and runs in network, PID
# and mount namespaces of its own, made by the harness that it shares with
# the kiosk's journeys (testing/lib/journeys.sh). Its network namespace is
# the workstation; a second one, joined to it by a veth pair, is the server
# host, where the demo server runs and where the discovery datagrams that
# arrive are counted. There is no other interface and no
# default route, so nothing that the launcher or the browser sends leaves the
# pair, and every process of a journey ends with it. The launcher and what it
# starts run as an unprivileged user (VORN_WINDOW_UID, default 64123), with
# nothing of root's environment: Chromium refuses to run as root without
# --no-sandbox, which the launcher does not pass. Journeys 1 and 2 share that
# user's home folder, as two starts of one user do; the others begin afresh.
# Each journey has a session bus of that user (dbus-daemon), whose address the
# launcher gets as a desktop session would give it; zenity, started by the
# launcher, joins the accessibility bus through it, where dialog_text.py reads
# what its window shows.
#
# The launcher's browser arguments reach Chromium unchanged; what keeps the
# browser quiet on the network is a managed policy file and the flags
# --disable-background-networking, --disable-component-update and
# --disable-sync, which Debian's wrapper adds from /etc/chromium.d, seen by
# the journeys' browsers alone (the journeys' mount namespaces put them over
# /etc/chromium and /etc/chromium.d).
#
# OUT_DIR receives a screenshot of each journey's last window (N-NAME.png; of
# the terminal for journey 9), one of the prompt of journey 3
# (3-typed-prompt.png), and each journey's logs (N-NAME/). Windows are waited
# for by name with a time limit; nothing is retried. With NUMBERs, only those
# journeys are played (journey 2 needs journey 1 before it). Exit status: 0
# when every journey passed, 1 when one failed, 77 (skipped) without root or
# where the namespaces cannot be made.
set -euo pipefail
# shellcheck source=testing/lib/journeys.sh
. "$(dirname "$0")/lib/journeys.sh"
# shellcheck source=scripts/lib/demo_server.sh
. "$(dirname "$0")/../scripts/lib/demo_server.sh"

readonly kDashboardTitle='Bảng điều khiển VORN'
readonly kWindowClass=vorn-viewer  # the launcher's --class, the desktop entry's StartupWMClass
readonly kDialogTitle='VORN Viewer'
readonly kPromptStart='Không kết nối được máy chủ VORN'
readonly kPromptEnd=$'.\nNhập địa chỉ máy chủ, ví dụ 192.168.1.10:8200'
readonly kPromptText=$kPromptStart$kPromptEnd
readonly kErrorCheck=$'\n\nKiểm tra: máy chủ VORN đang chạy (VORN_MAY_CHU.bat), hai máy cùng mạng, tường lửa máy chủ đã mở cổng 8200.'
readonly kWindowFailed='Không mở được cửa sổ dashboard: '
readonly kOpenByHand=$'\nMở thủ công: '
readonly kHealthyDot='#66BB6A'  # the dashboard's status dot once its server answered

# --- What the journeys share ---------------------------------------------------
launcher=
# Starts the launcher as the user in the background; $1, if given, is the
# desktop session's type (XDG_SESSION_TYPE).
start_launcher() {
  local session=()
  [ -n "${1:-}" ] && session=(XDG_SESSION_TYPE="$1")
  as_user "${session[@]}" "$work/app/vorn-viewer" >"$log/launcher.log" 2>&1 &
  launcher=$!
}
# Waits at most $2 seconds for the launcher to end; its exit status must be $1.
expect_exit() {
  local deadline=$((SECONDS + $2)) status=0
  while kill -0 "$launcher" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.1; done
  kill -0 "$launcher" 2>/dev/null && fail "the launcher still runs after $2 s"
  wait "$launcher" || status=$?
  [ "$status" -eq "$1" ] || fail "the launcher exited with $status, not $1"
  say "the launcher exited with $status"
}
# The dashboard window $1 belongs to the launcher: under X its WM_CLASS is
# the server's host and then the launcher's class, which the desktop
# entry's StartupWMClass names, so that docks group it under VORN Viewer.
# A Wayland session has no such property and no switch to set one: the
# app id that sway shows is the browser's own choice, and is only logged.
expect_window_class() {
  local seen
  if [ "$screen" = x ]; then
    seen=$(xprop -id "$1" WM_CLASS) || fail "xprop could not read the window's WM_CLASS"
    [ "$seen" = "WM_CLASS(STRING) = \"$kServerHost\", \"$kWindowClass\"" ] ||
      fail "the window's class is not (\"$kServerHost\", \"$kWindowClass\"): $seen"
    say "WM_CLASS ${seen#*= }"
  else
    seen=$(sway_window app-id-of "$1") || fail "sway does not know the window $1"
    say "app id $seen"
  fi
}
# Waits for the dashboard's app window and keeps its picture as the
# journey's last window; the page must have heard from its server.
expect_dashboard() {
  local id
  id=$(window "$kDashboardTitle" 30) ||
    fail "no window named \"$kDashboardTitle\"; visible windows: $(visible_windows)"
  say "window \"$kDashboardTitle\""
  expect_window_class "$id"
  screenshot "$id" "$out/$number-$name.png" "$kHealthyDot" ||
    fail "the dashboard in the window did not reach its server"
  say "the dashboard reached its server"
  [ -d "$home/.vorn-viewer/profile/Default" ] ||
    fail "the browser does not keep its profile in ~/.vorn-viewer/profile"
  # Chromium is asked to quit, as a user closing it would, so that the next
  # start from this profile finds it closed cleanly.
  browser=$(window_pid "$id") || fail "no process for the dashboard window"
  kill -TERM "$browser"
  for _ in $(seq 100); do kill -0 "$browser" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$browser" 2>/dev/null; then
    say "the browser still runs after 10 s; it ends with the journey"
  else
    say "the browser has quit"
  fi
}
# The dialog's exact command line: zenity and the arguments given.
expect_dialog_args() {
  local pid
  pid=$(window_pid "$1") || fail "no process for the dialog window"
  printf '%s\0' zenity "${@:2}" >"$log/expected-args"
  cat "/proc/$pid/cmdline" >"$log/dialog-args"
  tr '\0' '\n' <"$log/dialog-args" >"$log/dialog-args.log"
  cmp -s "$log/expected-args" "$log/dialog-args" || fail "the dialog's arguments differ"
}
# What dialog $1 shows, read through the accessibility interface: a label
# that is exactly $2 and, with $3, an entry that holds exactly $3.
# Whether dialog_text.py's records hold one that is exactly $1.
shows() {
  local record
  while IFS= read -r -d '' record; do [ "$record" = "$1" ] && return 0; done <"$log/shown"
  return 1
}
expect_shown() {
  local pid
  pid=$(window_pid "$1") || fail "no process for the dialog window"
  as_user /usr/bin/python3 "$work/dialog_text.py" "$pid" 10 >"$log/shown" 2>"$log/shown-errors.log" ||
    fail "the dialog's text could not be read through the accessibility interface"
  tr '\0' '\n' <"$log/shown" >"$log/shown.log"
  shows "label"$'\t'"$2" || fail "the dialog does not show the text $(printf %q "$2")"
  if [ $# -ge 3 ]; then
    shows "entry"$'\t'"$3" || fail "the dialog's entry does not hold $(printf %q "$3")"
  fi
  say "the dialog shows $(printf %q "$2")"
}
# The entry window's text as it is given to zenity, which reads backslash
# escapes and underscores (mnemonics) in it: both doubled.
zenity_entry_text() {
  local text=${1//\\/\\\\}
  echo "${text//_/__}"
}
# Types $2 into the entry of dialog $1, replacing what it holds, confirms,
# and waits for the dialog to end. (X window ids are reused: a dialog that
# follows may well get the id of the one before.)
answer() {
  local pid
  pid=$(xdotool getwindowpid "$1") || fail "no process for the dialog window"
  timeout 10 xdotool windowfocus --sync "$1" || fail "the dialog did not take the focus"
  if ! { xdotool key ctrl+a && xdotool type --delay 20 "$2" && xdotool key Return; }; then
    fail "xdotool could not type into the dialog"
  fi
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && fail "the dialog did not end after $2 and Return"
  say "typed $2"
}
# Presses key $2 in dialog $1 (under Xvfb).
press() {
  timeout 10 xdotool windowfocus --sync "$1" || fail "the dialog did not take the focus"
  xdotool key "$2" || fail "xdotool could not type into the dialog"
}
# Closes dialog $1 as its user would: Return under Xvfb; under sway the
# window's close request, as its close button sends it. (Keys sent with
# wtype reach zenity's window there, as wl_keyboard events, but GTK 3 acts
# on none of them.)
close_window() {
  if [ "$screen" = x ]; then
    press "$1" Return
  else
    as_user swaymsg "[con_id=$1] kill" >/dev/null || fail "sway could not close the dialog"
  fi
}
server_is() {
  grep -qx "  \"server\": \"$1\"," "$settings" || fail "the settings file does not name $1"
}
# The error dialog after three answers that lead nowhere, the third being $1.
wrong_thrice() {
  start_launcher
  local typed id
  for typed in "$kServerHost:1" "$kServerHost:8299" "$1"; do
    id=$(window "$kDialogTitle" 30 "$launcher") || fail "no prompt appeared for the answer $typed"
    answer "$id" "$typed"
  done
}
# The launcher's error window $1 with the message $2: its command line, its
# text, its picture; closing it ends the launcher with status 1.
expect_error_dialog() {
  expect_dialog_args "$1" --error "--title=$kDialogTitle" "--text=$2" --no-markup
  expect_shown "$1" "$2"
  screenshot "$1" "$out/$number-$name.png" || fail "the error dialog stays empty"
  say "error dialog \"$kDialogTitle\""
  close_window "$1"
  expect_exit 1 10
}
# The journey on the console, in a terminal of tmux: the launcher waits for
# /tmp/go, so that everything it writes to the terminal is in the transcript.
console() { tmux -S /tmp/tmux.sock "$@"; }
# Waits at most $2 seconds for the transcript to be exactly $1 (the bytes as
# the terminal passed them on: each line feed as a carriage return and a
# line feed).
expect_transcript() {
  local transcript=$log/console-transcript deadline=$((SECONDS + $2)) expected=${1//$'\n'/$'\r\n'}
  printf '%s' "$expected" >"$log/expected-transcript"
  while ! cmp -s "$log/expected-transcript" "$transcript"; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      od -c "$transcript" >"$log/console-transcript.log" || true
      fail "the terminal does not show $(printf %q "$1")"
    fi
    sleep 0.1
  done
}

# --- The journeys --------------------------------------------------------------
journey_1() {
  [ ! -e "$settings" ] || fail "a settings file exists already"
  start_launcher
  expect_exit 0 20
  [ -f "$settings" ] || fail "no settings file was written"
  [ "$(stat -c '%a %u' "$settings")" = "600 $kUid" ] ||
    fail "the settings file is not the user's with mode 600: $(stat -c '%a %u' "$settings")"
  server_is "http://$kServerHost:$kPort"
  say "saved: $(tr -d '\n' <"$settings")"
  count=$(discovery_datagrams)
  [ "$count" -gt 0 ] || fail "no discovery datagram reached the server host"
  say "discovery datagrams on the server host: $count"
  expect_dashboard
}

journey_2() {
  [ -f "$settings" ] || fail "journey 1 left no settings file"
  before=$(stat -c '%i %s %a %Y' "$settings"; cat "$settings")
  start_launcher
  expect_exit 0 20
  expect_dashboard
  count=$(discovery_datagrams)
  [ "$count" -eq 0 ] || fail "$count discovery datagrams reached the server host"
  say "discovery datagrams on the server host: 0"
  [ "$(stat -c '%i %s %a %Y' "$settings"; cat "$settings")" = "$before" ] ||
    fail "the settings file changed"
}

journey_3_or_5() {
  start_launcher
  id=$(window "$kDialogTitle" 30 "$launcher") || fail "no prompt appeared"
  expect_dialog_args "$id" --entry "--title=$kDialogTitle" "--text=$kPromptText" --entry-text=
  expect_shown "$id" "$kPromptText" ""
  picture=$out/$number-$name.png
  [ "$number" = 3 ] && picture=$out/3-typed-prompt.png
  screenshot "$id" "$picture" || fail "the prompt stays empty"
  say "prompt \"$kDialogTitle\""
  answer "$id" "$kServerHost:$kPort"
  expect_exit 0 20
  server_is "http://$kServerHost:$kPort"
  say "saved: $(tr -d '\n' <"$settings")"
  expect_dashboard
}
journey_3() { journey_3_or_5; }
journey_5() { journey_3_or_5; }

journey_4() {
  # A closed port, a port where nothing listens, and the default port
  # 8200, where nothing listens either: each fails at once.
  wrong_thrice "$kServerHost"
  id=$(window "$kDialogTitle" 30 "$launcher") || fail "no error dialog appeared"
  expect_error_dialog "$id" \
    "Không mở được dashboard: không kết nối được http://$kServerHost:8200$kErrorCheck"
  [ ! -e "$settings" ] || fail "a settings file was written"
}

journey_6() {
  # What zenity would read as markup or as an escape, in the address that
  # the message names.
  third="$kServerHost:8299/?a=1&b<2\\c"
  wrong_thrice "$third"
  id=$(window "$kDialogTitle" 30 "$launcher") || fail "no error dialog appeared"
  expect_error_dialog "$id" \
    "Không mở được dashboard: không kết nối được http://$third$kErrorCheck"
}

journey_7_or_8() {
  remember "http://$kServerHost:$kPort"
  if [ "$number" = 7 ]; then
    start_launcher tty
    id=$(window "$kDialogTitle" 30 "$launcher") || fail "no error dialog appeared"
    expect_error_dialog "$id" "$kWindowFailed/usr/bin/chromium dừng ngay sau khi khởi động (mã thoát 1)${kOpenByHand}http://$kServerHost:$kPort"
  else
    start_launcher wayland
    expect_exit 0 20
    expect_dashboard
  fi
}
journey_7() { journey_7_or_8; }
journey_8() { journey_7_or_8; }

journey_9() {
  local transcript=$log/console-transcript
  command -v zenity >/dev/null || fail "zenity is not installed"
  # The launcher runs as a child of sh, which writes its exit status to
  # /tmp/status: tmux 3.3 at times leaves an ended pane's process unreaped
  # and without a status (seen in about one run in two).
  console new-session -d -s journey -x 200 -y 25 "$(printf '%q ' sh -c \
    'while [ ! -e /tmp/go ]; do sleep 0.05; done; "$@"; echo $? >/tmp/status.new
     mv /tmp/status.new /tmp/status' sh \
    setpriv --reuid="$kUid" --regid="$kUid" --clear-groups env -i "${user_env[@]}" \
    "$work/app/vorn-viewer")"
  console set-option -t journey remain-on-exit on
  console pipe-pane -t journey "cat >>$transcript"
  touch /tmp/go
  expect_transcript "$kPromptText"$'\n> ' 30
  say "the prompt on the console"
  console send-keys -t journey -l "$kServerHost:$kPort"
  console send-keys -t journey Enter
  deadline=$((SECONDS + 30))
  until [ -e /tmp/status ]; do
    [ "$SECONDS" -lt "$deadline" ] || fail "the launcher still runs after 30 s"
    sleep 0.1
  done
  status=$(cat /tmp/status)
  # The terminal as a picture, drawn from its text without tmux's own
  # line about the ended program (% is ImageMagick's).
  console capture-pane -p -S - -t journey >"$log/console-screen.log"
  screen_text=$(grep -v '^Pane is dead' "$log/console-screen.log")
  convert -size 1000x220 xc:black -fill '#d0d0d0' -font DejaVu-Sans -pointsize 16 \
    -annotate +12+26 "${screen_text//%/%%}" "$out/$number-$name.png" ||
    fail "the terminal's picture could not be drawn"
  expect_transcript "$kPromptText"$'\n> '"$kServerHost:$kPort"$'\n'"$kDialogTitle: $kWindowFailed/usr/bin/chromium dừng ngay sau khi khởi động (mã thoát 1)${kOpenByHand}http://$kServerHost:$kPort"$'\n' 5
  [ "$status" = 1 ] || fail "the launcher exited with $status, not 1"
  say "the launcher exited with $status; the error is on the console"
  server_is "http://$kServerHost:$kPort"
  say "saved: $(tr -d '\n' <"$settings")"
}

journey_10() {
  # It does not answer: nothing listens on that port.
  remembered="http://$kServerHost:8299/may_chu\\vorn"
  remember "$remembered"
  start_launcher
  id=$(window "$kDialogTitle" 30 "$launcher") || fail "no prompt appeared"
  prompt="$kPromptStart ($remembered)$kPromptEnd"
  expect_dialog_args "$id" --entry "--title=$kDialogTitle" \
    "--text=$(zenity_entry_text "$prompt")" "--entry-text=${remembered#http://}"
  expect_shown "$id" "$prompt" "${remembered#http://}"
  screenshot "$id" "$out/$number-$name.png" || fail "the prompt stays empty"
  press "$id" Escape
  expect_exit 1 10
}

# The managed policy that README gives administrators, put in
# /etc/chromium/policies/managed of this journey's mount namespace beside the
# journeys' own; the window's picture must show the dashboard's header at its
# top, where the bar would be (a light strip, its red channel near 1; the
# header's blue has little red).
journey_11() {
  local managed=$work/managed-$number top
  mkdir -p "$managed"
  cp /etc/chromium/policies/managed/*.json "$managed/"
  printf '{"CommandLineFlagSecurityWarningsEnabled": false}\n' >"$managed/vorn-viewer.json"
  mount --bind "$managed" /etc/chromium/policies/managed
  cp "$managed/vorn-viewer.json" "$log/policy.json"
  remember "http://$kServerHost:$kPort"
  start_launcher
  expect_exit 0 20
  expect_dashboard
  top=$(convert "$out/$number-$name.png" -crop x30+0+0 +repage -format '%[fx:mean.r]' info:) ||
    fail "the window's picture could not be read"
  awk -v red="$top" 'BEGIN { exit !(red < 0.5) }' ||
    fail "the top of the window is light (mean red $top): the warning bar is shown"
  say "no warning bar: the top of the window is the dashboard's header (mean red $top)"
}

# --- Inside a journey's namespaces -------------------------------------------
if [ "${1:-}" = --journey ]; then
  journey_enter "$2" "$3" "$4"
  home=$work/home-$number
  [ "$number" = 2 ] && home=$work/home-1
  settings=$home/.config/VORNViewer/vorn_viewer.json

  # The demo server announces itself in journeys 1 and 2 only.
  announce=(--no-discovery)
  [ "$number" -le 2 ] && announce=()
  start_server_demo "${announce[@]}"

  # The launcher gets the user's environment whole. The locale: C.UTF-8,
  # but for journey 5.
  lang=C.UTF-8
  [ "$number" = 5 ] && lang=C
  journey_user "$lang" "$home"
  # Where the journey's windows appear: Xvfb, a Wayland compositor, or none.
  case $number in
    7 | 8) journey_display wayland ;;
    9) journey_display none ;;
    *) journey_display x ;;
  esac
  "journey_$number"
  exit 0
fi

# --- Outside: prepare, play every journey, report ----------------------------
if [ $# -lt 3 ]; then
  echo "usage: $0 VIEWER DEMO_SERVER OUT_DIR [NUMBER...]" >&2
  exit 2
fi
viewer=$1 demo_server=$2 out=$3
shift 3
journeys=(1:first-start 2:next-start 3:typed 4:wrong-thrice 5:c-locale 6:error-as-written
  7:wayland-tty 8:wayland 9:no-display 10:prompt-as-written 11:managed-policy)
journeys_choose "$@"
journeys_check chromium zenity Xvfb xdotool xprop import convert nft ip nsenter setpriv \
  dbus-daemon sway swaymsg grim tmux
# The accessibility reader: Debian's python3 with python3-pyatspi.
if ! /usr/bin/python3 -c 'import pyatspi' 2>/dev/null; then
  echo "FAIL: missing python3-pyatspi: test dependencies, installed by scripts/deps.sh test"
  exit 1
fi

journeys_prepare
# The launcher's folder is root's, as in a system-wide installation: the
# settings file goes to the user's configuration folder.
mkdir "$work/app"
cp "$viewer" "$work/app/vorn-viewer"
cp "$demo_server" "$work/vorn-demo-server"
cp "$(dirname "$(realpath "$0")")/dialog_text.py" "$work/dialog_text.py"
for number in 1 3 4 5 6 7 8 9 10 11; do
  mkdir "$work/home-$number"
  chown "$kUid:$kUid" "$work/home-$number"
done
journeys_play "$(realpath "$0")" "$out"
