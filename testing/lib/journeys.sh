# shellcheck shell=bash
# The harness of the journeys in real windows, shared by the launcher's
# (testing/window_journeys.sh) and the kiosk's (testing/kiosk_journeys.sh).
# Sourced, not run. A journeys script has two halves:
#
#   outside (as root):  journeys_check ... ; journeys_prepare ; journeys_play
#     checks the programs, makes the work folder (the journeys' user and its
#     password databases, Chromium's settings with a managed policy and the
#     flags that keep it off the network) and plays each journey of the
#     array `journeys` ("N:NAME") in network, PID and mount namespaces of its
#     own, by running the script again as "SCRIPT --journey N NAME WORK".
#   inside (one journey):  journey_enter ; journey_user ; start_server_demo ;
#     journey_display ; then the journey's own function
#     builds the journey's world: a workstation and a server host joined by a
#     veth pair (no other interface, no route out), the user with a session
#     bus, the demo server on the server host, and a display: Xvfb, Xvfb with
#     openbox, headless sway, or none.
#
# What a journey shows is read from the screen: window names, geometry and
# screenshots (ImageMagick's import under X, grim under sway).

readonly kUid=${VORN_WINDOW_UID:-64123}
readonly kWorkstation=10.78.0.1 kServerHost=10.78.0.2 kPort=8210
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

# --- Outside -------------------------------------------------------------------

# Skips (77) without root or namespaces; fails without /etc/chromium or one
# of the programs named.
journeys_check() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: the journeys need root (namespaces, an unprivileged user id): sudo ctest -L window"
    exit 77
  fi
  if ! unshare --net --pid --fork --mount true 2>/dev/null; then
    echo "skipped: network, PID and mount namespaces cannot be made here"
    exit 77
  fi
  if [ ! -d /etc/chromium ] || [ ! -d /etc/chromium.d ]; then
    echo "FAIL: no /etc/chromium, where Debian's Chromium reads its policies: scripts/deps.sh test"
    exit 1
  fi
  local missing=() program
  for program in "$@"; do
    command -v "$program" >/dev/null || missing+=("$program")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "FAIL: missing ${missing[*]}: test dependencies, installed by scripts/deps.sh test"
    exit 1
  fi
}

# Keeps only the journeys of `journeys` whose numbers are given; none given:
# all of them. Exits 2 on an unknown number.
journeys_choose() {
  [ $# -gt 0 ] || return 0
  local chosen=() number journey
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
}

# Makes the work folder `work`, removed on exit: reachable by the
# unprivileged user, and not under /tmp, which each journey covers with a
# tmpfs of its own. In it: the journeys' user, known to their password
# databases only (each journey mounts these over /etc/passwd and /etc/group);
# Chromium's settings folder with a managed policy that keeps the browser
# from calling out, and without the policy's "TranslateEnabled": false when
# $1 is "--translation-offered" (the kiosk's own flags must keep the offer
# away); Debian's chromium.d with the flags that keep it off the network.
journeys_prepare() {
  work=$(mktemp -d /var/tmp/vorn-journeys.XXXXXX)
  # shellcheck disable=SC2064  # the folder is known now
  trap "rm -rf '$work'" EXIT
  chmod 755 "$work"
  cp /etc/passwd "$work/passwd"
  cp /etc/group "$work/group"
  echo "vorn-journey:x:$kUid:$kUid:VORN journeys:/nonexistent:/usr/sbin/nologin" >>"$work/passwd"
  echo "vorn-journey:x:$kUid:" >>"$work/group"

  # No metrics, variations, component updates, safe browsing, translation,
  # media router, predictions or sync.
  cp -a /etc/chromium "$work/etc-chromium"
  mkdir -p "$work/etc-chromium/policies/managed"
  local translate='  "TranslateEnabled": false,'
  [ "${1:-}" = --translation-offered ] && translate=
  sed '/^$/d' >"$work/etc-chromium/policies/managed/journeys.json" <<EOF
{
  "MetricsReportingEnabled": false,
  "ChromeVariations": 2,
  "ComponentUpdatesEnabled": false,
  "SafeBrowsingProtectionLevel": 0,
$translate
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
  # Debian's wrapper sources every file of /etc/chromium.d: Chromium in a
  # test always runs with these, whatever the program under test passes.
  cp -a /etc/chromium.d "$work/chromium.d"
  echo 'export CHROMIUM_FLAGS="$CHROMIUM_FLAGS --disable-background-networking --disable-component-update --disable-sync"' \
    >"$work/chromium.d/zz-vorn-journeys"
  mkdir -p "$work/out"
}

# Plays each journey of `journeys` with the script $1, keeping pictures and
# logs in $2. Returns 1 when a journey failed.
journeys_play() {
  local self=$1 out=$2 failed=0 all_started=$SECONDS journey number name started
  mkdir -p "$out"
  for journey in "${journeys[@]}"; do
    number=${journey%%:*} name=${journey#*:}
    echo "=== journey $number: $name"
    started=$SECONDS
    rm -rf "${out:?}/$number-$name" "$out/$number-$name".png "$out/$number-$name"-*.png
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
  return "$failed"
}

# --- Inside one journey's namespaces ------------------------------------------

# Enters journey $1 named $2 in the work folder $3: its log folder, the
# private mounts, the network of the workstation and the server host.
journey_enter() {
  number=$1 name=$2 work=$3
  unset DISPLAY WAYLAND_DISPLAY  # until the journey's own display runs
  # Pictures and logs are made in the work folder, which the tmpfs on /tmp
  # cannot hide, and copied to OUT_DIR afterwards.
  out=$work/out
  log=$out/$number-$name
  mkdir -p "$log"
  screen=none
  # The mount namespace is private: these mounts are the journey's alone. A
  # tmpfs of its own on /tmp takes the sockets and lock files of Xvfb, sway,
  # the session bus, tmux and Chromium; the system bus is out of reach; the
  # policy file and the flags are in place.
  mount -t tmpfs -o mode=1777 tmpfs /tmp
  if [ -d /run/dbus ]; then mount -t tmpfs tmpfs /run/dbus; fi
  mount --bind "$work/etc-chromium" /etc/chromium
  mount --bind "$work/chromium.d" /etc/chromium.d
  # The user has a name, as every user of a desktop has: the session bus
  # will not start for a user id that the password database does not know.
  mount --bind "$work/passwd" /etc/passwd
  mount --bind "$work/group" /etc/group

  # The workstation, the server host and the veth pair between them.
  ip link set lo up
  server_net=$work/server-net-$number
  touch "$server_net"
  unshare --net="$server_net" true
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
}

on_server() { nsenter --net="$server_net" "$@"; }
# The discovery datagrams that reached the server host.
discovery_datagrams() {
  on_server nft list chain ip journey input | sed -n 's/.*counter packets \([0-9]*\).*/\1/p'
}

# Progress lines carry the seconds since the journey began.
say() { echo "  ${SECONDS}s $*"; }
# Reports the failure with the journey's logs and a picture of the whole
# screen, and ends the journey. On standard error: a failure inside a
# helper whose output is captured or dropped (await_state >/dev/null) still
# says why.
fail() {
  exec >&2
  echo "FAIL: journey $number ($name), after ${SECONDS}s: $*"
  case $screen in
    x | openbox) [ -z "${DISPLAY:-}" ] || import -window root "$out/$number-$name-failed.png" || true ;;
    wayland) [ -z "${swaysock:-}" ] || as_user grim - >"$out/$number-$name-failed.png" || true ;;
  esac
  local file
  for file in "$log"/*.log; do
    [ -s "$file" ] || continue
    echo "--- ${file##*/}"
    sed 's/^/  /' "$file"
  done
  exit 1
}

# The demo server on every address of the server host, so that broadcasts
# reach it, with the options given; its log in server.log.
# shellcheck disable=SC2317  # run by start_demo_server
demo_server_on_server_host() { exec nsenter --net="$server_net" "$work/vorn-demo-server" "$@"; }
start_server_demo() {
  start_demo_server demo_server_on_server_host "$log/server.log" \
    --bind 0.0.0.0 --port "$kPort" "$@" || fail "the demo server did not start"
}

# The user's environment, as a desktop session gives it to the programs
# started in it, with the locale $1 and the home folder $2, and the user's
# session bus. Whoever joins the bus can ask it for the accessibility bus,
# which it starts on demand (at-spi-bus-launcher).
journey_user() {
  home=$2
  user_env=(HOME="$home" PATH=/usr/bin:/bin LANG="$1")
  as_user dbus-daemon --session --fork --nopidfile --print-address=3 \
    3>"$log/bus-address" >"$log/dbus.log" 2>&1 || fail "the session bus did not start"
  [ -s "$log/bus-address" ] || fail "the session bus gave no address"
  user_env+=(DBUS_SESSION_BUS_ADDRESS="$(head -n 1 "$log/bus-address")")
}
as_user() {
  setpriv --reuid="$kUid" --regid="$kUid" --clear-groups env -i "${user_env[@]}" "$@"
}

# A remembered address: the user's settings file naming $1.
remember() {
  settings=$home/.config/VORNViewer/vorn_viewer.json
  install -d -o "$kUid" -g "$kUid" "$home/.config" "${settings%/*}"
  local json=${1//\\/\\\\}
  printf '{\n  "server": "%s"\n}\n' "${json//\"/\\\"}" >"$settings"
  chown "$kUid:$kUid" "$settings"
  chmod 600 "$settings"
}

# Starts the journey's display, $1: x (Xvfb), openbox (Xvfb and openbox as
# the window manager), wayland (headless sway, without Xwayland) or none;
# the screen is kScreenWidth by kScreenHeight.
readonly kScreenWidth=1600 kScreenHeight=1000
journey_display() {
  screen=$1
  case $screen in
    x | openbox)
      # -noreset: by default Xvfb resets whenever its last client leaves, and
      # a short xdotool run may be that client.
      Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 "${kScreenWidth}x${kScreenHeight}x24" \
        3>"$log/display" >"$log/xvfb.log" 2>&1 &
      local _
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
      if [ "$screen" = openbox ]; then
        as_user openbox >"$log/openbox.log" 2>&1 &
        for _ in $(seq 100); do
          xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
          sleep 0.1
        done
        xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' || fail "openbox did not start"
      fi
      ;;
    wayland)
      # sway with no screen, drawing in memory, run by the user in the user's
      # runtime folder; no X server (no Xwayland).
      runtime=/tmp/runtime-$kUid
      install -d -m 700 -o "$kUid" -g "$kUid" "$runtime"
      user_env+=(XDG_RUNTIME_DIR="$runtime")
      printf '%s\n' 'xwayland disable' \
        "output HEADLESS-1 resolution ${kScreenWidth}x${kScreenHeight}" >"$log/sway.conf"
      as_user WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
        sway --config "$log/sway.conf" >"$log/sway.log" 2>&1 &
      swaysock=
      local _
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
}

# sway's tree, queried by kSwayQuery.
sway_window() {
  as_user swaymsg --type get_tree --raw 2>/dev/null | /usr/bin/python3 -c "$kSwayQuery" "$1" "$2"
}
# Prints the id of the visible window named exactly $1, waiting at most $2
# seconds for it; with $3 a process id, only while that process runs.
window() {
  local deadline=$((SECONDS + $2)) id
  while [ "$SECONDS" -lt "$deadline" ]; do
    if [ -n "${3:-}" ] && ! kill -0 "$3" 2>/dev/null; then
      say "the process $3 has ended" >&2
      return 1
    fi
    if [ "$screen" = wayland ]; then
      id=$(sway_window name "$1" | cut -d ' ' -f 1) || true
    else
      id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1) || true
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
  if [ "$screen" = wayland ]; then
    sway_window id "$1" | cut -d ' ' -f 2
  else
    xdotool getwindowpid "$1"
  fi
}
# Saves a picture of window $1 in $2; "root" is the whole screen.
capture() {
  if [ "$screen" = wayland ]; then
    if [ "$1" = root ]; then
      as_user grim - >"$2"
    else
      local geometry
      geometry=$(sway_window id "$1" | cut -d ' ' -f 3-) && as_user grim -g "$geometry" - >"$2"
    fi
  else
    import -window "$1" "$2" 2>/dev/null
  fi
}
# Saves a picture of window $1 in $2 once it has content: more than a few
# colours, or, with $3, the colour $3 somewhere in it. Waits at most $4
# seconds (default 20).
screenshot() {
  local deadline=$((SECONDS + ${4:-20}))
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
