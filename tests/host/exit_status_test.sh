#!/usr/bin/env bash
# The real binary: exit 101 with the message when no window can be built; two starts are two
# windows in two processes; closing a window as a user would exits 0.
set -euo pipefail
app=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_DATA_HOME=$home/data

set +e
out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$app" 2>&1)
status=$?
set -e
[[ $status -eq 101 ]] || { echo "no display: exit $status, want 101"; exit 1; }
[[ $out == "error while running VARKESTO desktop application: "* ]] || { echo "message: $out"; exit 1; }

title="VARKESTO - Robinhood Chain"
windows() { wmctrl -l | grep -c "$title" || true; }
"$app" & first=$!
"$app" & second=$!
for _ in $(seq 100); do [[ $(windows) -ge 2 ]] && break; sleep 0.1; done
[[ $(windows) -eq 2 ]] || { echo "want two windows, have $(windows)"; kill $first $second; exit 1; }

# Close the windows one at a time, as a user would, until both processes have ended.
for _ in $(seq 100); do
  kill -0 $first 2>/dev/null || kill -0 $second 2>/dev/null || break
  wmctrl -c "$title" || true
  sleep 0.2
done
for pid in $first $second; do
  set +e
  wait "$pid"
  status=$?
  set -e
  [[ $status -eq 0 ]] || { echo "close: exit $status, want 0"; exit 1; }
done
echo ok
