#!/usr/bin/env bash
# Stops what start_secret_store.sh started for the state folder $1: only the processes
# whose PIDs it recorded there, and only while they still are those programs.
set -uo pipefail

state=${1:?usage: stop_secret_store.sh STATE_DIR}
[ -d "$state" ] || exit 0

source "$(dirname "$0")/../support/stop_pid_file.sh"

stop_pid_file "$state/keyring.pid" gnome-keyring-daemon
stop_pid_file "$state/keyring-bus.pid" dbus-daemon
stop_pid_file "$state/bare-bus.pid" dbus-daemon
rm -f "$state/secret-store.env" "$state/keyring-password"
exit 0
