#!/usr/bin/env bash
# The real binary ended by a signal (a logout, kill, Ctrl+C) takes the window's close: exit 0,
# and the close ran to its end, which the store shows: its write-ahead log is folded back and
# removed only when the store is closed, and stays behind when the process is killed.
set -euo pipefail
app=$1
home=
pid=
cleanup() {
  if [[ -n $pid ]]; then kill -KILL "$pid" 2>/dev/null || true; fi
  if [[ -n $home ]]; then rm -rf "$home"; fi
}
trap cleanup EXIT
title="VARKESTO - Robinhood Chain"

for signal in TERM INT HUP; do
  home=$(mktemp -d)
  store=$home/data/com.varkesto.desktop/local_store.db
  # No session bus: this copy owns nothing another test could meet.
  HOME=$home XDG_DATA_HOME=$home/data DBUS_SESSION_BUS_ADDRESS=unix:path=$home/no-such-bus \
    "$app" 2>"$home/stderr" &
  pid=$!
  for _ in $(seq 150); do
    [[ -e $store-wal ]] && wmctrl -l | grep -q "$title" && break
    sleep 0.1
  done
  [[ -e $store-wal ]] || { echo "SIG$signal: the store was never opened"; exit 1; }
  wmctrl -l | grep -q "$title" || { echo "SIG$signal: no window"; exit 1; }
  kill -"$signal" "$pid"
  # The close is bounded well inside this.
  for _ in $(seq 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && { echo "SIG$signal: still running after 60 s"; exit 1; }
  set +e
  wait "$pid"
  status=$?
  set -e
  pid=
  [[ $status -eq 0 ]] || { echo "SIG$signal: exit $status, want 0"; cat "$home/stderr"; exit 1; }
  [[ -e $store ]] || { echo "SIG$signal: the store is gone"; exit 1; }
  [[ ! -e $store-wal ]] || { echo "SIG$signal: the store was not closed"; exit 1; }
  rm -rf "$home"
  home=
done
echo ok
