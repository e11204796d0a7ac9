#!/usr/bin/env bash
# The desktop entry, the AppStream metadata and the man page pass their ecosystem's
# validators with nothing to report: a warning fails the test as an error does.
# Usage: validate_desktop_files.sh PACKAGING_SOURCE_DIR
set -uo pipefail
dir=$1
app_id=org.quorvel.Quorvel
failed=0

# check NAME COMMAND...: fails when the command fails or prints anything at all.
check() {
  local name=$1; shift
  local output status
  output=$("$@" 2>&1); status=$?
  if [ $status -ne 0 ] || [ -n "$output" ]; then
    echo "FAIL $name (status $status):"
    echo "$output"
    failed=1
  else
    echo "ok   $name"
  fi
}

check desktop-file-validate desktop-file-validate "$dir/$app_id.desktop"
# appstreamcli prints a success line; only its findings (E:, W:, I:) count.
check appstreamcli-validate bash -c \
  'out=$(appstreamcli validate --no-net "$1" 2>&1); s=$?; grep -E "^[EWI]:" <<<"$out"; exit $s' \
  _ "$dir/$app_id.metainfo.xml"
check man-page bash -c \
  'LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$1" 2>&1 >/dev/null' _ "$dir/quorvel.1"

# The metainfo names the desktop entry it describes.
if ! grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$dir/$app_id.metainfo.xml"; then
  echo "FAIL metainfo launchable is not $app_id.desktop"
  failed=1
fi
exit $failed
