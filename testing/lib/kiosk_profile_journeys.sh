# shellcheck shell=bash
# The kiosk's journeys 9 to 11 (testing/kiosk_journeys.sh): what it guards,
# its profile against orphans and stale locks, its lock against a second
# kiosk, the address against the process list.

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

