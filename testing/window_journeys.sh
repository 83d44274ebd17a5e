#!/usr/bin/env bash
# The journeys of a user, played in real windows: the real launcher, Debian's
# Chromium and zenity, under Xvfb, typed into with xdotool.
#
#   testing/window_journeys.sh VIEWER DEMO_SERVER OUT_DIR
#
#   1 first-start   no settings file; the launcher discovers the server on the
#                   server host, saves it (0600) and exits 0; the app window
#                   shows the dashboard, its name the page's title
#   2 next-start    the remembered server answers: the window again, the
#                   settings file untouched, no discovery datagram on the wire
#   3 typed         the server does not announce itself: the prompt, the
#                   address typed without a scheme, the window, the address
#                   remembered as http://...
#   4 wrong-thrice  three addresses that lead nowhere: the error dialog; closing
#                   it ends the launcher with status 1, nothing remembered
#   5 c-locale      journey 3 under LANG=C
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
#
# The launcher's browser arguments reach Chromium unchanged; what keeps the
# browser quiet on the network is a managed policy file, seen by the journeys'
# browsers alone (the journeys' mount namespaces put it over /etc/chromium).
#
# OUT_DIR receives a screenshot of each journey's last window (N-NAME.png),
# one of the prompt of journey 3 (3-typed-prompt.png), and each journey's logs
# (N-NAME/). Windows are waited for by name with a time limit; nothing is
# retried. Exit status: 0 when every journey passed, 1 when one failed, 77
# (skipped) without root or where the namespaces cannot be made.
set -euo pipefail

readonly kUid=${VORN_WINDOW_UID:-64123}
readonly kWorkstation=10.78.0.1 kServerHost=10.78.0.2 kPort=8210
readonly kDashboardTitle='Bảng điều khiển VORN'
readonly kDialogTitle='VORN Viewer'
readonly kPromptText=$'Không kết nối được máy chủ VORN.\nNhập địa chỉ máy chủ, ví dụ 192.168.1.10:8200'
readonly kErrorCheck=$'\n\nKiểm tra: máy chủ VORN đang chạy (VORN_MAY_CHU.bat), hai máy cùng mạng, tường lửa máy chủ đã mở cổng 8200.'
readonly kHealthyDot='#66BB6A'  # the dashboard's status dot once its server answered

# --- Inside a journey's namespaces -------------------------------------------
if [ "${1:-}" = --journey ]; then
  # shellcheck source=scripts/lib/demo_server.sh
  . "$(dirname "$0")/../scripts/lib/demo_server.sh"
  number=$2 name=$3 work=$4
  unset DISPLAY  # until Xvfb runs
  # Pictures and logs are made in the work folder, which the tmpfs on /tmp
  # cannot hide, and copied to OUT_DIR afterwards.
  out=$work/out
  log=$out/$number-$name
  mkdir -p "$log"
  home=$work/home-$number
  [ "$number" = 2 ] && home=$work/home-1
  settings=$home/.config/VORNViewer/vorn_viewer.json

  # Progress lines carry the seconds since the journey began.
  say() { echo "  ${SECONDS}s $*"; }
  # Reports the failure with the journey's logs and a picture of the whole
  # screen, and ends the journey.
  fail() {
    echo "FAIL: journey $number ($name), after ${SECONDS}s: $*"
    if [ -n "${DISPLAY:-}" ]; then import -window root "$out/$number-$name-failed.png" || true; fi
    for file in "$log"/*.log; do
      [ -s "$file" ] || continue
      echo "--- ${file##*/}"
      sed 's/^/  /' "$file"
    done
    exit 1
  }

  # The mount namespace is private: these mounts are the journey's alone. A
  # tmpfs of its own on /tmp takes Xvfb's and Chromium's sockets and lock
  # files; the system bus is out of reach; the policy file is in place.
  mount -t tmpfs -o mode=1777 tmpfs /tmp
  if [ -d /run/dbus ]; then mount -t tmpfs tmpfs /run/dbus; fi
  mount --bind "$work/etc-chromium" /etc/chromium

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

  # -noreset: by default Xvfb resets whenever its last client leaves, and a
  # short xdotool run may be that client.
  Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1600x1000x24 3>"$log/display" \
    >"$log/xvfb.log" 2>&1 &
  for _ in $(seq 100); do
    [ -s "$log/display" ] && break
    sleep 0.1
  done
  [ -s "$log/display" ] || fail "Xvfb did not start"
  DISPLAY=:$(cat "$log/display")
  export DISPLAY

  # The user's locale: C.UTF-8, but for journey 5.
  lang=C.UTF-8
  [ "$number" = 5 ] && lang=C
  launcher=
  # GSK_RENDERER=cairo: on Xvfb, with no GPU, GTK 4's default renderer
  # leaves zenity 4's error dialog black (Debian 13); cairo is how GTK draws
  # without one. GTK 3's zenity (Debian 12) does not read it.
  start_launcher() {
    setpriv --reuid="$kUid" --regid="$kUid" --clear-groups \
      env -i HOME="$home" PATH=/usr/bin:/bin DISPLAY="$DISPLAY" LANG="$lang" GSK_RENDERER=cairo \
      "$work/app/vorn-viewer" >"$log/launcher.log" 2>&1 &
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
      id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1) || true
      [ -n "$id" ] && { echo "$id"; return 0; }
      sleep 0.1
    done
    return 1
  }
  visible_windows() {
    local id
    for id in $(xdotool search --onlyvisible --name . 2>/dev/null); do
      printf '"%s" ' "$(xdotool getwindowname "$id")"
    done
  }
  # Saves a picture of window $1 in $2 once it has content: more than a few
  # colours, or, with $3, the colour $3 somewhere in it.
  screenshot() {
    local deadline=$((SECONDS + 20))
    while [ "$SECONDS" -lt "$deadline" ]; do
      if import -window "$1" "$2" 2>/dev/null; then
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
  # Waits for the dashboard's app window and keeps its picture as the
  # journey's last window; the page must have heard from its server.
  expect_dashboard() {
    local id
    id=$(window "$kDashboardTitle" 30) ||
      fail "no window named \"$kDashboardTitle\"; visible windows: $(visible_windows)"
    say "window \"$kDashboardTitle\""
    screenshot "$id" "$out/$number-$name.png" "$kHealthyDot" ||
      fail "the dashboard in the window did not reach its server"
    say "the dashboard reached its server"
    [ -d "$home/.vorn-viewer/profile/Default" ] ||
      fail "the browser does not keep its profile in ~/.vorn-viewer/profile"
    # Chromium is asked to quit, as a user closing it would, so that the next
    # start from this profile finds it closed cleanly.
    browser=$(xdotool getwindowpid "$id") || fail "no process for the dashboard window"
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
    pid=$(xdotool getwindowpid "$1") || fail "no process for the dialog window"
    printf '%s\0' zenity "${@:2}" >"$log/expected-args"
    cat "/proc/$pid/cmdline" >"$log/dialog-args"
    tr '\0' '\n' <"$log/dialog-args" >"$log/dialog-args.log"
    cmp -s "$log/expected-args" "$log/dialog-args" || fail "the dialog's arguments differ"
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
  server_is() {
    grep -qx "  \"server\": \"$1\"," "$settings" || fail "the settings file does not name $1"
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
      start_launcher
      for typed in "$kServerHost:1" "$kServerHost:8299" "$kServerHost"; do
        id=$(window "$kDialogTitle" 30 dialog) || fail "no prompt appeared for the answer $typed"
        answer "$id" "$typed"
      done
      id=$(window "$kDialogTitle" 30 dialog) || fail "no error dialog appeared"
      expect_dialog_args "$id" --error "--title=$kDialogTitle" \
        "--text=Không mở được dashboard: không kết nối được http://$kServerHost:8200$kErrorCheck" \
        --no-markup
      screenshot "$id" "$out/$number-$name.png" || fail "the error dialog stays empty"
      say "error dialog \"$kDialogTitle\""
      timeout 10 xdotool windowfocus --sync "$id" || fail "the error dialog did not take the focus"
      xdotool key Return || fail "xdotool could not type into the error dialog"
      expect_exit 1 10
      [ ! -e "$settings" ] || fail "a settings file was written"
      ;;
  esac
  exit 0
fi

# --- Outside: prepare, play every journey, report ----------------------------
if [ $# -ne 3 ]; then
  echo "usage: $0 VIEWER DEMO_SERVER OUT_DIR" >&2
  exit 2
fi
viewer=$1 demo_server=$2 out=$3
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
for program in chromium zenity Xvfb xdotool import convert nft ip nsenter setpriv; do
  command -v "$program" >/dev/null || missing+=("$program")
done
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
for number in 1 3 4 5; do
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
rm -rf "$out"/[1-5]-*
self=$(realpath "$0")
failed=0
all_started=$SECONDS
for journey in 1:first-start 2:next-start 3:typed 4:wrong-thrice 5:c-locale; do
  number=${journey%%:*} name=${journey#*:}
  echo "=== journey $number: $name"
  started=$SECONDS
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
