#!/usr/bin/env bash
# Stops what start_secret_store.sh started for the state folder $1: only the processes
# whose PIDs it recorded there, and only while they still are those programs.
set -uo pipefail

state=${1:?usage: stop_secret_store.sh STATE_DIR}
[ -d "$state" ] || exit 0

# Running, and not merely a zombie that waits for init to reap it.
alive() {
  local state
  state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1)
  [ -n "$state" ] && [ "$state" != Z ]
}

stop_pid_file() {
  local file=$1 expected=$2
  [ -s "$file" ] || return 0
  local pid
  pid=$(cat "$file")
  # A stale PID may belong to an unrelated process by now.
  if [[ "$pid" =~ ^[0-9]+$ ]] && grep -qa -- "$expected" "/proc/$pid/cmdline" 2>/dev/null; then
    kill "$pid" 2>/dev/null
    for _ in $(seq 1 50); do alive "$pid" || break; sleep 0.1; done
    alive "$pid" && kill -9 "$pid" 2>/dev/null
  fi
  rm -f "$file"
}

stop_pid_file "$state/keyring.pid" gnome-keyring-daemon
stop_pid_file "$state/keyring-bus.pid" dbus-daemon
stop_pid_file "$state/bare-bus.pid" dbus-daemon
rm -f "$state/secret-store.env" "$state/keyring-password"
exit 0
