#!/usr/bin/env bash
# The real binary: exit 101 with the message when no window can be built; one copy per data
# directory (a second start on the same home presents the first over the session bus and exits
# 0, and without a bus is refused by the directory's lock); two homes are two windows; closing a
# window as a user would exits 0.
set -euo pipefail
app=$1
home=$(mktemp -d)
other=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$home" "$other"
}
trap cleanup EXIT
export HOME=$home XDG_DATA_HOME=$home/data

set +e
out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$app" 2>&1)
status=$?
set -e
[[ $status -eq 101 ]] || { echo "no display: exit $status, want 101"; exit 1; }
[[ $out == "error while running VARKESTO desktop application: "* ]] || { echo "message: $out"; exit 1; }

title="VARKESTO - Robinhood Chain"
windows() { wmctrl -l | grep -c "$title" || true; }
waitWindows() {
  for _ in $(seq 100); do [[ $(windows) -ge $1 ]] && break; sleep 0.1; done
  [[ $(windows) -eq $1 ]] || { echo "want $1 windows, have $(windows)"; exit 1; }
}
# Closes the windows one at a time, as a user would, and checks each process exits 0.
closeAll() {
  for _ in $(seq 100); do
    local alive=0
    for pid in "$@"; do kill -0 "$pid" 2>/dev/null && alive=1; done
    ((alive)) || break
    wmctrl -c "$title" || true
    sleep 0.2
  done
  for pid in "$@"; do
    set +e
    wait "$pid"
    local status=$?
    set -e
    [[ $status -eq 0 ]] || { echo "close: exit $status, want 0"; exit 1; }
  done
}

# No session bus: the lock file refuses the second copy on the same data directory, and a
# copy on another home runs beside the first.
nobus=unix:path=$home/no-such-bus
DBUS_SESSION_BUS_ADDRESS=$nobus "$app" 2>/dev/null & first=$!
pids+=("$first")
waitWindows 1
set +e
out=$(DBUS_SESSION_BUS_ADDRESS=$nobus timeout 20 "$app" 2>&1)
status=$?
set -e
[[ $status -eq 1 ]] || { echo "second copy without a bus: exit $status, want 1"; exit 1; }
want="VARKESTO is already running with the data directory $home/data/com.varkesto.desktop. Close it before starting another copy."
[[ $out == *"$want"* ]] || { echo "second copy message: $out"; exit 1; }
HOME=$other XDG_DATA_HOME=$other/data DBUS_SESSION_BUS_ADDRESS=$nobus "$app" 2>/dev/null & second=$!
pids+=("$second")
waitWindows 2
closeAll "$first" "$second"

# With a session bus: the second start hands over to the first and exits 0; one window stays.
dbus-run-session -- bash -c '
  set -euo pipefail
  app=$1 title=$2
  windows() { wmctrl -l | grep -c "$title" || true; }
  "$app" 2>/dev/null & first=$!
  for _ in $(seq 100); do [[ $(windows) -ge 1 ]] && break; sleep 0.1; done
  [[ $(windows) -eq 1 ]] || { echo "bus: no first window"; kill $first; exit 1; }
  set +e
  timeout 20 "$app" 2>/dev/null
  status=$?
  set -e
  [[ $status -eq 0 ]] || { echo "bus: second start exit $status, want 0"; kill $first; exit 1; }
  sleep 0.5
  [[ $(windows) -eq 1 ]] || { echo "bus: want one window, have $(windows)"; kill $first; exit 1; }
  for _ in $(seq 100); do kill -0 $first 2>/dev/null || break; wmctrl -c "$title" || true; sleep 0.2; done
  wait $first
' bus "$app" "$title"
echo ok
