#!/usr/bin/env bash
# Stops the servers that start_servers.sh started for the state folder $1: only the
# processes whose PIDs it recorded there, and only while they still are those servers.
set -uo pipefail

state=${1:?usage: stop_servers.sh STATE_DIR}
[ -d "$state" ] || exit 0

source "$(dirname "$0")/../../support/stop_pid_file.sh"

stop_pid_file "$state/ftp.pid" pyftpdlib
stop_pid_file "$state/ftps.pid" ftps_server.py
stop_pid_file "$state/sshd.pid" sshd
# The throwaway account keeps no usable password between runs.
if [ -f "$state/servers.env" ]; then
  user=$(sed -n 's/^SFTP_USER=//p' "$state/servers.env")
  [ -n "$user" ] && [ "$(id -u)" -eq 0 ] && usermod --lock "$user" >/dev/null 2>&1
  rm -f "$state/servers.env"
fi
exit 0
