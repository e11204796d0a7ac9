#!/usr/bin/env bash
# Stops the servers that start_servers.sh started for the state folder $1: only the
# processes whose PIDs it recorded there, and only while they still are those servers.
set -uo pipefail

state=${1:?usage: stop_servers.sh STATE_DIR}
[ -d "$state" ] || exit 0

# Alive and not a zombie waiting for its new parent to reap it.
running() {
  local state
  state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) || return 1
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
    for _ in $(seq 1 50); do running "$pid" || break; sleep 0.05; done
    running "$pid" && kill -9 "$pid" 2>/dev/null
  fi
  rm -f "$file"
}

stop_pid_file "$state/ftp.pid" pyftpdlib
stop_pid_file "$state/sshd.pid" sshd
# The throwaway account keeps no usable password between runs.
if [ -f "$state/servers.env" ]; then
  user=$(sed -n 's/^SFTP_USER=//p' "$state/servers.env")
  [ -n "$user" ] && [ "$(id -u)" -eq 0 ] && usermod --lock "$user" >/dev/null 2>&1
  rm -f "$state/servers.env"
fi
exit 0
