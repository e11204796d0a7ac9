#!/usr/bin/env bash
# Installs the package into the running system, starts the installed quorvel under Xvfb
# with a private HOME, waits for its window, closes it as a window manager would and
# expects status 0; then removes the package, also when a step fails.
# Only as root on a throw-away machine (CI); otherwise it skips (status 77) with the reason.
# Usage: install_and_start_deb.sh DEB CLOSE_WINDOW_SCRIPT
set -euo pipefail
deb=$1 close_window=$2
skip() { echo "SKIP: $*"; exit 77; }

[ "$(id -u)" -eq 0 ] || skip "installing a package needs root; CI runs this as root on a throw-away machine"
if dpkg-query -W -f='${Status}' quorvel 2>/dev/null | grep -q 'install ok installed'; then
  skip "a quorvel package is already installed here and this test will not replace it"
fi

work=$(mktemp -d)
installed=0 xvfb_pid="" app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  if [ $installed -eq 1 ]; then
    run_dpkg -r quorvel || { echo "FAIL dpkg -r quorvel:"; cat "$work/dpkg.log"; }
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap "exit 1" TERM INT HUP # so that a ctest timeout still removes the package

# wait_for SECONDS DESCRIPTION COMMAND...: polls the condition until it holds or time runs out.
wait_for() {
  local deadline=$((SECONDS + $1)) what=$2; shift 2
  until "$@"; do
    [ $SECONDS -lt $deadline ] || { echo "FAIL timed out waiting for $what"; return 1; }
    sleep 0.1
  done
}

# dpkg ARGS...: runs dpkg, waiting (up to two minutes) while another dpkg or apt holds
# its lock, as can happen on a shared machine.
run_dpkg() {
  local deadline=$((SECONDS + 120))
  until dpkg "$@" >"$work/dpkg.log" 2>&1; do
    grep -q 'lock' "$work/dpkg.log" && [ $SECONDS -lt $deadline ] || return 1
    sleep 1
  done
}

installed=1
run_dpkg -i "$deb" || { echo "FAIL dpkg -i:"; cat "$work/dpkg.log"; exit 1; }
[ "$(command -v quorvel)" = /usr/bin/quorvel ] || { echo "FAIL quorvel is not /usr/bin/quorvel"; exit 1; }
echo "ok   installed $(dpkg-query -W quorvel)"

# Xvfb picks a free display itself and writes its number once it accepts clients.
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x800x24 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
wait_for 30 "Xvfb to start" test -s "$work/display"
display=:$(head -n1 "$work/display")

home=$work/home
mkdir -p "$home"
# timeout bounds the program's whole life and passes its exit status through (124: too long).
timeout 120 env -i PATH=/usr/bin:/bin HOME="$home" DISPLAY="$display" LANG=C.UTF-8 QT_QPA_PLATFORM=xcb \
  quorvel >"$work/quorvel.log" 2>&1 &
app_pid=$!

window=$(DISPLAY=$display timeout 60 xdotool search --sync --onlyvisible --name '^Quorvel v1\.0\.0$' | head -n1) || true
if [ -z "$window" ]; then
  echo "FAIL no visible 'Quorvel v1.0.0' window; quorvel printed:"; cat "$work/quorvel.log"; exit 1
fi
echo "ok   window $window is shown"
# Once the window is shown, the remote-support probe loads the remote module from where
# the package put it (timeout's child is quorvel itself: env execs it).
module_loaded() { grep -q "/usr/lib/quorvel/libquorvel-remote.so" "/proc/$(pgrep -P "$app_pid" -x quorvel)/maps"; }
wait_for 30 "quorvel to load its remote module" module_loaded || { cat "$work/quorvel.log"; exit 1; }

DISPLAY=$display "$close_window" "$window"
status=0; wait "$app_pid" || status=$?
app_pid=""
if [ $status -ne 0 ]; then
  echo "FAIL quorvel ended with status $status; it printed:"; cat "$work/quorvel.log"; exit 1
fi
# Closing stores the window size: the settings file in the private HOME proves it ran.
[ -s "$home/.qvl/config.json" ] || { echo "FAIL no $home/.qvl/config.json after closing"; exit 1; }
if grep -q "Remote FTP/SFTP support not available" "$work/quorvel.log"; then
  echo "FAIL the installed quorvel found no remote support:"; cat "$work/quorvel.log"; exit 1
fi
echo "ok   quorvel closed with status 0, with remote support"

run_dpkg -r quorvel || { echo "FAIL dpkg -r quorvel:"; cat "$work/dpkg.log"; exit 1; }
installed=0
[ ! -e /usr/bin/quorvel ] || { echo "FAIL /usr/bin/quorvel is still there after dpkg -r"; exit 1; }
echo "ok   removed"
