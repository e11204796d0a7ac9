#!/usr/bin/env bash
# Starting without any display ends with the failure line on standard output and status 1.
set -u
program=$1
output=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb HOME="$(mktemp -d)" "$program" 2>/dev/null)
status=$?
if [ "$status" -ne 1 ]; then
  echo "expected status 1, got $status"; exit 1
fi
case "$output" in
  *"Application error: "*) echo "ok: $output" ;;
  *) echo "missing failure line in: $output"; exit 1 ;;
esac
