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
# Each journey runs in network, PID and mount namespaces of its own. Its
# network namespace is the workstation; a second one, joined to it by a veth
# pair, is the server host, where the demo server runs and where the discovery
# datagrams that arrive are counted. There is no other interface and no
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
# browser quiet on the network is a managed policy file, seen by the journeys'
# browsers alone (the journeys' mount namespaces put it over /etc/chromium).
#
# OUT_DIR receives a screenshot of each journey's last window (N-NAME.png; of
# the terminal for journey 9), one of the prompt of journey 3
# (3-typed-prompt.png), and each journey's logs (N-NAME/). Windows are waited
# for by name with a time limit; nothing is retried. With NUMBERs, only those
# journeys are played (journey 2 needs journey 1 before it). Exit status: 0
# when every journey passed, 1 when one failed, 77 (skipped) without root or
# where the namespaces cannot be made.
set -euo pipefail

readonly kUid=${VORN_WINDOW_UID:-64123}
readonly kWorkstation=10.78.0.1 kServerHost=10.78.0.2 kPort=8210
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
# Prints "ID PID X,Y WxH" of the first visible window of sway's tree (read on
# standard input) whose field $1 ("name" or "id") is $2; with "names", the
# names of every window, quoted; with "app-id-of", the app id of the window
# whose id is $2.
readonly kSwayQuery='
import json, sys
key, value = sys.argv[1], sys.argv[2]
def walk(node):
    if node.get("pid") and node.get("visible"):
        if key == "names":
            print("\"%s\"" % node.get("name"), end=" ")
        elif key == "app-id-of":
            if str(node.get("id")) == value:
                print(node.get("app_id"))
                sys.exit(0)
        elif str(node.get(key)) == value:
            r = node["rect"]
            print(node["id"], node["pid"], "%d,%d %dx%d" % (r["x"], r["y"], r["width"], r["height"]))
            sys.exit(0)
    for child in node.get("nodes", []) + node.get("floating_nodes", []):
        walk(child)
walk(json.load(sys.stdin))
sys.exit(0 if key == "names" else 1)
'

# --- Inside a journey's namespaces -------------------------------------------
if [ "${1:-}" = --journey ]; then
  # shellcheck source=scripts/lib/demo_server.sh
  . "$(dirname "$0")/../scripts/lib/demo_server.sh"
  number=$2 name=$3 work=$4
  unset DISPLAY WAYLAND_DISPLAY  # until the journey's own display runs
  # Pictures and logs are made in the work folder, which the tmpfs on /tmp
  # cannot hide, and copied to OUT_DIR afterwards.
  out=$work/out
  log=$out/$number-$name
  mkdir -p "$log"
  home=$work/home-$number
  [ "$number" = 2 ] && home=$work/home-1
  settings=$home/.config/VORNViewer/vorn_viewer.json
  # Where the journey's windows appear: Xvfb, a Wayland compositor, or none.
  screen=x
  case $number in
    7 | 8) screen=wayland ;;
    9) screen=none ;;
  esac

  # Progress lines carry the seconds since the journey began.
  say() { echo "  ${SECONDS}s $*"; }
  # Reports the failure with the journey's logs and a picture of the whole
  # screen, and ends the journey.
  fail() {
    echo "FAIL: journey $number ($name), after ${SECONDS}s: $*"
    case $screen in
      x) [ -z "${DISPLAY:-}" ] || import -window root "$out/$number-$name-failed.png" || true ;;
      wayland) [ -z "${swaysock:-}" ] || as_user grim - >"$out/$number-$name-failed.png" || true ;;
    esac
    for file in "$log"/*.log; do
      [ -s "$file" ] || continue
      echo "--- ${file##*/}"
      sed 's/^/  /' "$file"
    done
    exit 1
  }

  # The mount namespace is private: these mounts are the journey's alone. A
  # tmpfs of its own on /tmp takes the sockets and lock files of Xvfb, sway,
  # the session bus, tmux and Chromium; the system bus is out of reach; the
  # policy file is in place.
  mount -t tmpfs -o mode=1777 tmpfs /tmp
  if [ -d /run/dbus ]; then mount -t tmpfs tmpfs /run/dbus; fi
  mount --bind "$work/etc-chromium" /etc/chromium
  # The user has a name, as every user of a desktop has: the session bus
  # will not start for a user id that the password database does not know.
  mount --bind "$work/passwd" /etc/passwd
  mount --bind "$work/group" /etc/group

  # The workstation, the server host and the veth pair between them.
  ip link set lo up
  server_net=$work/server-net-$number
  touch "$server_net"
  unshare --net="$server_net" true
  on_server() { nsenter --net="$server_net" "$@"; }
  ip link add vorn-ws type veth peer name vorn-srv netns "$server_net"
  ip addr add "$kWorkstation/24" dev vorn-ws
  ip link set vorn-ws up
  # The limited broadcast needs a route of its own, there being no default.
  ip route add 255.255.255.255/32 dev vorn-ws
  on_server ip link set lo up
  on_server ip addr add "$kServerHost/24" dev vorn-srv
  on_server ip link set vorn-srv up
  on_server nft add table ip journey
  on_server nft add chain ip journey input '{ type filter hook input priority 0; }'
  on_server nft add rule ip journey input udp dport 8201 counter
  discovery_datagrams() {
    on_server nft list chain ip journey input | sed -n 's/.*counter packets \([0-9]*\).*/\1/p'
  }

  # The demo server, on every address of the server host so that broadcasts
  # reach it; it announces itself in journeys 1 and 2 only.
  announce=(--no-discovery)
  [ "$number" -le 2 ] && announce=()
  # shellcheck disable=SC2317  # run by start_demo_server
  demo_server_on_server_host() { exec nsenter --net="$server_net" "$work/vorn-demo-server" "$@"; }
  start_demo_server demo_server_on_server_host "$log/server.log" \
    --bind 0.0.0.0 --port "$kPort" "${announce[@]}" || fail "the demo server did not start"

  # The user's environment, as a desktop session gives it to the programs
  # started in it; the launcher gets it whole. The locale: C.UTF-8, but for
  # journey 5.
  lang=C.UTF-8
  [ "$number" = 5 ] && lang=C
  user_env=(HOME="$home" PATH=/usr/bin:/bin LANG="$lang")
  as_user() {
    setpriv --reuid="$kUid" --regid="$kUid" --clear-groups env -i "${user_env[@]}" "$@"
  }

  # The user's session bus. Whoever joins it can ask it for the accessibility
  # bus, which it starts on demand (at-spi-bus-launcher).
  as_user dbus-daemon --session --fork --nopidfile --print-address=3 \
    3>"$log/bus-address" >"$log/dbus.log" 2>&1 || fail "the session bus did not start"
  [ -s "$log/bus-address" ] || fail "the session bus gave no address"
  user_env+=(DBUS_SESSION_BUS_ADDRESS="$(head -n 1 "$log/bus-address")")

  case $screen in
    x)
      # -noreset: by default Xvfb resets whenever its last client leaves, and
      # a short xdotool run may be that client.
      Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1600x1000x24 3>"$log/display" \
        >"$log/xvfb.log" 2>&1 &
      for _ in $(seq 100); do
        [ -s "$log/display" ] && break
        sleep 0.1
      done
      [ -s "$log/display" ] || fail "Xvfb did not start"
      DISPLAY=:$(cat "$log/display")
      export DISPLAY
      # GSK_RENDERER=cairo: on Xvfb, with no GPU, GTK 4's default renderer
      # leaves zenity 4's error dialog black (Debian 13); cairo is how GTK
      # draws without one. GTK 3's zenity (Debian 12) does not read it.
      user_env+=(DISPLAY="$DISPLAY" GSK_RENDERER=cairo)
      ;;
    wayland)
      # sway with no screen, drawing in memory, run by the user in the user's
      # runtime folder; no X server (no Xwayland).
      runtime=/tmp/runtime-$kUid
      install -d -m 700 -o "$kUid" -g "$kUid" "$runtime"
      user_env+=(XDG_RUNTIME_DIR="$runtime")
      printf '%s\n' 'xwayland disable' 'output HEADLESS-1 resolution 1600x1000' >"$log/sway.conf"
      as_user WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
        sway --config "$log/sway.conf" >"$log/sway.log" 2>&1 &
      swaysock=
      for _ in $(seq 100); do
        swaysock=$(find "$runtime" -maxdepth 1 -name 'sway-ipc.*.sock' | head -n 1)
        [ -S "$runtime/wayland-1" ] && [ -n "$swaysock" ] && break
        sleep 0.1
      done
      if [ ! -S "$runtime/wayland-1" ] || [ -z "$swaysock" ]; then fail "sway did not start"; fi
      # GSK_RENDERER=cairo: sway draws in memory here, with no GPU either.
      user_env+=(WAYLAND_DISPLAY=wayland-1 SWAYSOCK="$swaysock" GSK_RENDERER=cairo)
      ;;
  esac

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
  # A remembered address: the settings file, the user's, naming $1.
  remember() {
    install -d -o "$kUid" -g "$kUid" "$home/.config" "${settings%/*}"
    local json=${1//\\/\\\\}
    printf '{\n  "server": "%s"\n}\n' "${json//\"/\\\"}" >"$settings"
    chown "$kUid:$kUid" "$settings"
    chmod 600 "$settings"
  }
  # sway's tree, queried by kSwayQuery.
  sway_window() {
    as_user swaymsg --type get_tree --raw 2>/dev/null | /usr/bin/python3 -c "$kSwayQuery" "$1" "$2"
  }
  # Prints the id of the visible window named exactly $1, waiting at most $2
  # seconds for it, and, for a dialog ($3 = dialog), only while the launcher
  # runs.
  window() {
    local deadline=$((SECONDS + $2)) id
    while [ "$SECONDS" -lt "$deadline" ]; do
      if [ "${3:-}" = dialog ] && ! kill -0 "$launcher" 2>/dev/null; then
        say "the launcher has ended" >&2
        return 1
      fi
      if [ "$screen" = x ]; then
        id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1) || true
      else
        id=$(sway_window name "$1" | cut -d ' ' -f 1) || true
      fi
      [ -n "$id" ] && { echo "$id"; return 0; }
      sleep 0.1
    done
    return 1
  }
  visible_windows() {
    local id
    if [ "$screen" = wayland ]; then
      sway_window names -
      return
    fi
    for id in $(xdotool search --onlyvisible --name . 2>/dev/null); do
      printf '"%s" ' "$(xdotool getwindowname "$id")"
    done
  }
  # The process of window $1.
  window_pid() {
    if [ "$screen" = x ]; then
      xdotool getwindowpid "$1"
    else
      sway_window id "$1" | cut -d ' ' -f 2
    fi
  }
  # Saves a picture of window $1 in $2.
  capture() {
    if [ "$screen" = x ]; then
      import -window "$1" "$2" 2>/dev/null
    else
      local geometry
      geometry=$(sway_window id "$1" | cut -d ' ' -f 3-) && as_user grim -g "$geometry" - >"$2"
    fi
  }
  # Saves a picture of window $1 in $2 once it has content: more than a few
  # colours, or, with $3, the colour $3 somewhere in it.
  screenshot() {
    local deadline=$((SECONDS + 20))
    while [ "$SECONDS" -lt "$deadline" ]; do
      if capture "$1" "$2"; then
        if [ -n "${3:-}" ]; then
          # Not grep -q: convert must not be cut short (pipefail).
          convert "$2" -format %c histogram:info:- | grep -i "$3" >/dev/null && return 0
        else
          [ "$(convert "$2" -format %k info:)" -gt 16 ] && return 0
        fi
      fi
      sleep 0.2
    done
    return 1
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
      id=$(window "$kDialogTitle" 30 dialog) || fail "no prompt appeared for the answer $typed"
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
  transcript=$log/console-transcript
  # Waits at most $2 seconds for the transcript to be exactly $1 (the bytes as
  # the terminal passed them on: each line feed as a carriage return and a
  # line feed).
  expect_transcript() {
    local deadline=$((SECONDS + $2)) expected=${1//$'\n'/$'\r\n'}
    printf '%s' "$expected" >"$log/expected-transcript"
    while ! cmp -s "$log/expected-transcript" "$transcript"; do
      if [ "$SECONDS" -ge "$deadline" ]; then
        od -c "$transcript" >"$log/console-transcript.log" || true
        fail "the terminal does not show $(printf %q "$1")"
      fi
      sleep 0.1
    done
  }

  # Journey 11: the managed policy that README gives administrators, put in
  # /etc/chromium/policies/managed of this journey's mount namespace beside
  # the journeys' own; the window's picture must show the dashboard's header
  # at its top, where the bar would be (a light strip, its red channel near 1;
  # the header's blue has little red).
  journey_managed_policy() {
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

  case $number in
    1)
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
      ;;
    2)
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
      ;;
    3 | 5)
      start_launcher
      id=$(window "$kDialogTitle" 30 dialog) || fail "no prompt appeared"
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
      ;;
    4)
      # A closed port, a port where nothing listens, and the default port
      # 8200, where nothing listens either: each fails at once.
      wrong_thrice "$kServerHost"
      id=$(window "$kDialogTitle" 30 dialog) || fail "no error dialog appeared"
      expect_error_dialog "$id" \
        "Không mở được dashboard: không kết nối được http://$kServerHost:8200$kErrorCheck"
      [ ! -e "$settings" ] || fail "a settings file was written"
      ;;
    6)
      # What zenity would read as markup or as an escape, in the address that
      # the message names.
      third="$kServerHost:8299/?a=1&b<2\\c"
      wrong_thrice "$third"
      id=$(window "$kDialogTitle" 30 dialog) || fail "no error dialog appeared"
      expect_error_dialog "$id" \
        "Không mở được dashboard: không kết nối được http://$third$kErrorCheck"
      ;;
    7 | 8)
      remember "http://$kServerHost:$kPort"
      if [ "$number" = 7 ]; then
        start_launcher tty
        id=$(window "$kDialogTitle" 30 dialog) || fail "no error dialog appeared"
        expect_error_dialog "$id" "$kWindowFailed/usr/bin/chromium dừng ngay sau khi khởi động (mã thoát 1)${kOpenByHand}http://$kServerHost:$kPort"
      else
        start_launcher wayland
        expect_exit 0 20
        expect_dashboard
      fi
      ;;
    9)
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
      ;;
    10)
      # It does not answer: nothing listens on that port.
      remembered="http://$kServerHost:8299/may_chu\\vorn"
      remember "$remembered"
      start_launcher
      id=$(window "$kDialogTitle" 30 dialog) || fail "no prompt appeared"
      prompt="$kPromptStart ($remembered)$kPromptEnd"
      expect_dialog_args "$id" --entry "--title=$kDialogTitle" \
        "--text=$(zenity_entry_text "$prompt")" "--entry-text=${remembered#http://}"
      expect_shown "$id" "$prompt" "${remembered#http://}"
      screenshot "$id" "$out/$number-$name.png" || fail "the prompt stays empty"
      press "$id" Escape
      expect_exit 1 10
      ;;
    11) journey_managed_policy ;;
  esac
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
if [ $# -gt 0 ]; then
  chosen=()
  for number in "$@"; do
    for journey in "${journeys[@]}"; do
      [ "${journey%%:*}" = "$number" ] && chosen+=("$journey")
    done
  done
  if [ ${#chosen[@]} -ne $# ]; then
    echo "unknown journey among: $*" >&2
    exit 2
  fi
  journeys=("${chosen[@]}")
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: the journeys need root (namespaces, an unprivileged user id): sudo ctest -L window"
  exit 77
fi
if ! unshare --net --pid --fork --mount true 2>/dev/null; then
  echo "skipped: network, PID and mount namespaces cannot be made here"
  exit 77
fi
if [ ! -d /etc/chromium ]; then
  echo "FAIL: no /etc/chromium, where Debian's Chromium reads its policies: scripts/deps.sh test"
  exit 1
fi
missing=()
for program in chromium zenity Xvfb xdotool xprop import convert nft ip nsenter setpriv \
  dbus-daemon sway swaymsg grim tmux; do
  command -v "$program" >/dev/null || missing+=("$program")
done
# The accessibility reader: Debian's python3 with python3-pyatspi.
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || missing+=("python3-pyatspi")
if [ ${#missing[@]} -gt 0 ]; then
  echo "FAIL: missing ${missing[*]}: test dependencies, installed by scripts/deps.sh test"
  exit 1
fi

# The work folder must be reachable by the unprivileged user and must not lie
# under /tmp, which each journey covers with a tmpfs of its own.
work=$(mktemp -d /var/tmp/vorn-journeys.XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
# The launcher's folder is root's, as in a system-wide installation: the
# settings file goes to the user's configuration folder.
mkdir "$work/app"
cp "$viewer" "$work/app/vorn-viewer"
cp "$demo_server" "$work/vorn-demo-server"
cp "$(dirname "$(realpath "$0")")/dialog_text.py" "$work/dialog_text.py"
# The journeys' user, known to their password databases only (each journey
# mounts these over /etc/passwd and /etc/group).
cp /etc/passwd "$work/passwd"
cp /etc/group "$work/group"
echo "vorn-journey:x:$kUid:$kUid:VORN journeys:/nonexistent:/usr/sbin/nologin" >>"$work/passwd"
echo "vorn-journey:x:$kUid:" >>"$work/group"
for number in 1 3 4 5 6 7 8 9 10 11; do
  mkdir "$work/home-$number"
  chown "$kUid:$kUid" "$work/home-$number"
done

# Chromium's own settings folder, plus the managed policy that keeps the
# browser from calling out: no metrics, variations, component updates, safe
# browsing, translation, media router, predictions or sync.
cp -a /etc/chromium "$work/etc-chromium"
mkdir -p "$work/etc-chromium/policies/managed"
cat >"$work/etc-chromium/policies/managed/journeys.json" <<'EOF'
{
  "MetricsReportingEnabled": false,
  "ChromeVariations": 2,
  "ComponentUpdatesEnabled": false,
  "SafeBrowsingProtectionLevel": 0,
  "TranslateEnabled": false,
  "SpellcheckEnabled": false,
  "EnableMediaRouter": false,
  "NetworkPredictionOptions": 2,
  "SearchSuggestEnabled": false,
  "SyncDisabled": true,
  "BrowserSignin": 0,
  "DnsOverHttpsMode": "off",
  "UrlKeyedAnonymizedDataCollectionEnabled": false,
  "DomainReliabilityAllowed": false,
  "BackgroundModeEnabled": false,
  "PasswordManagerEnabled": false,
  "PromotionsEnabled": false
}
EOF

mkdir -p "$out" "$work/out"
self=$(realpath "$0")
failed=0
all_started=$SECONDS
for journey in "${journeys[@]}"; do
  number=${journey%%:*} name=${journey#*:}
  echo "=== journey $number: $name"
  started=$SECONDS
  rm -rf "$out/$number-$name" "$out/$number-$name".png "$out/$number-$name"-*.png
  if unshare --net --pid --fork --kill-child --mount --mount-proc \
    "$self" --journey "$number" "$name" "$work"; then
    echo "  passed in $((SECONDS - started)) s"
  else
    failed=1
  fi
  cp -r "$work/out/." "$out/"
done
if [ "$failed" -eq 0 ]; then
  echo "=== every journey passed, in $((SECONDS - all_started)) s; screenshots in $out"
else
  echo "=== a journey failed; screenshots and logs in $out"
fi
exit "$failed"
