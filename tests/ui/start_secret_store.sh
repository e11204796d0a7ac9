#!/usr/bin/env bash
# Starts a private Secret Service for the saved-connection tests: a D-Bus session bus of
# its own with gnome-keyring-daemon on it, its keyring unlocked with a throwaway
# password, and a second bus on which no secret store runs. Neither bus starts services
# on demand, so nothing else of the machine is touched. Everything lives in the state
# folder $1; the bus addresses go to $1/secret-store.env, and the stop script ends
# exactly the processes whose PIDs are recorded there.
set -euo pipefail

state=${1:?usage: start_secret_store.sh STATE_DIR}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
mkdir -p "$state"
state=$(cd "$state" && pwd)

bash "$here/stop_secret_store.sh" "$state" || true
rm -rf "$state/keyring-home" "$state/run" "$state/log"
mkdir -p "$state/keyring-home" "$state/log"
mkdir -m 0700 "$state/run"

# A bus with an abstract socket (nothing to clean up) and no service activation.
write_bus_config() {
  cat > "$1" <<'CONF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
}

start_bus() {
  local name=$1
  write_bus_config "$state/$name-bus.conf"
  dbus-daemon --config-file="$state/$name-bus.conf" --fork \
    --print-address=3 --print-pid=4 3> "$state/$name-bus.address" 4> "$state/$name-bus.pid" \
    < /dev/null > "$state/log/$name-bus.log" 2>&1
  for _ in $(seq 1 50); do [ -s "$state/$name-bus.pid" ] && [ -s "$state/$name-bus.address" ] && break; sleep 0.1; done
  head -n 1 "$state/$name-bus.address"
}

keyring_bus=$(start_bus keyring)
bare_bus=$(start_bus bare)

# The keyring's own password: random, so that the keyring file on disk is encrypted
# (an empty one would store it in the clear). It never leaves the state folder.
umask 077
python3 -c 'import secrets; print(secrets.token_urlsafe(18), end="")' > "$state/keyring-password"
env DBUS_SESSION_BUS_ADDRESS="$keyring_bus" HOME="$state/keyring-home" \
    XDG_DATA_HOME="$state/keyring-home/data" XDG_CONFIG_HOME="$state/keyring-home/config" \
    XDG_CACHE_HOME="$state/keyring-home/cache" XDG_RUNTIME_DIR="$state/run" \
    gnome-keyring-daemon --foreground --unlock --components=secrets \
    < "$state/keyring-password" > "$state/log/keyring.log" 2>&1 &
echo $! > "$state/keyring.pid"

for _ in $(seq 1 100); do
  if dbus-send --bus="$keyring_bus" --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
       org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
    break
  fi
  if ! kill -0 "$(cat "$state/keyring.pid")" 2>/dev/null; then
    echo "start_secret_store: gnome-keyring-daemon exited early; see $state/log" >&2
    exit 1
  fi
  sleep 0.1
done

# The default collection must take and give back an item before the tests rely on it.
probe=$(python3 -c 'import secrets; print(secrets.token_hex(8))')
printf '%s' "$probe" | DBUS_SESSION_BUS_ADDRESS="$keyring_bus" secret-tool store --label=qvl-probe qvl-probe 1
answer=$(DBUS_SESSION_BUS_ADDRESS="$keyring_bus" secret-tool lookup qvl-probe 1)
DBUS_SESSION_BUS_ADDRESS="$keyring_bus" secret-tool clear qvl-probe 1
if [ "$answer" != "$probe" ]; then
  echo "start_secret_store: the keyring does not store items" >&2
  exit 1
fi

cat > "$state/secret-store.env.tmp" <<ENV
KEYRING_BUS_ADDRESS=$keyring_bus
BARE_BUS_ADDRESS=$bare_bus
KEYRING_DATA=$state/keyring-home
ENV
mv "$state/secret-store.env.tmp" "$state/secret-store.env"
echo "start_secret_store: keyring on $keyring_bus, bare bus on $bare_bus"
