# Sourced by the fixtures' stop scripts: ends a process whose PID a start script
# recorded, but only while that PID still runs the expected program.

# Running, and not merely a zombie that waits for its new parent to reap it.
running() {
  local state
  state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1)
  [ -n "$state" ] && [ "$state" != Z ]
}

# stop_pid_file FILE EXPECTED: TERM, a grace of five seconds, then KILL.
stop_pid_file() {
  local file=$1 expected=$2
  [ -s "$file" ] || return 0
  local pid
  pid=$(cat "$file")
  # A stale PID may belong to an unrelated process by now.
  if [[ "$pid" =~ ^[0-9]+$ ]] && grep -qa -- "$expected" "/proc/$pid/cmdline" 2>/dev/null; then
    kill "$pid" 2>/dev/null
    for _ in $(seq 1 50); do running "$pid" || break; sleep 0.1; done
    running "$pid" && kill -9 "$pid" 2>/dev/null
  fi
  rm -f "$file"
}
