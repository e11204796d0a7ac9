#!/usr/bin/env bash
# Starts the servers the remote-connection tests talk to, all on 127.0.0.1 and free
# ports: an FTP server (pyftpdlib, logging every command) and OpenSSH's sshd with its
# own configuration and host key. Everything lives in the state folder $1; the ports,
# account and folders are written to $1/servers.env for the tests. The stop script
# ends exactly the processes whose PIDs this script records there.
#
# sshd must run as root; without root only the FTP server starts and the env file
# says why SFTP is unavailable, so the SFTP tests skip instead of failing.
set -euo pipefail

state=${1:?usage: start_servers.sh STATE_DIR}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
python=/usr/bin/python3
mkdir -p "$state"
state=$(cd "$state" && pwd)

# A previous run that was never stopped would hold the ports and PIDs.
bash "$here/stop_servers.sh" "$state" || true
rm -rf "$state/ftp-root" "$state/sftp-root" "$state/log"
mkdir -p "$state/log"
umask 022

free_port() {
  "$python" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

wait_for_port() {
  local port=$1 pid=$2 name=$3
  for _ in $(seq 1 100); do
    if "$python" -c 'import socket, sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 0.2).close()' "$port" 2>/dev/null; then
      return 0
    fi
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "start_servers: $name exited early; see $state/log" >&2
      return 1
    fi
    sleep 0.1
  done
  echo "start_servers: $name did not start listening on port $port" >&2
  return 1
}

# The account tools lock /etc/passwd; a fixture starting in another build folder at
# the same moment makes them fail once in a while.
retry() {
  local attempt
  for attempt in 1 2 3 4 5 6 7 8 9 10; do
    "$@" && return 0
    sleep 0.3
  done
  return 1
}

# A fresh throwaway secret per run; never a fixed password.
random_secret() {
  "$python" -c 'import secrets; print(secrets.token_urlsafe(18))'
}

# The fixture folder both servers list: a folder, files, a name with runs of spaces,
# symbolic links, names with URL-special characters and one that is not UTF-8.
fill_fixture() {
  local root=$1
  mkdir -p "$root/pub/sub dir" "$root/pub/a b#c?d%e" "$root/pub/empty"
  printf 'hello\n' > "$root/pub/hello.txt"
  head -c 1234 /dev/zero > "$root/pub/data.bin"
  printf 'x' > "$root/pub/two  spaces   here.txt"
  ln -s hello.txt "$root/pub/link to hello"
  ln -s "sub dir" "$root/pub/dirlink"
  printf 'inner\n' > "$root/pub/sub dir/inner.txt"
  printf 'special\n' > "$root/pub/a b#c?d%e/special.txt"
  printf 'latin1\n' > "$root/pub/$(printf 'caf\xe9.txt')"
  chmod 644 "$root/pub/hello.txt"
  chmod 755 "$root/pub/sub dir"
  chmod 600 "$root/pub/data.bin"
  touch -d '2021-03-04 05:06:07 UTC' "$root/pub/hello.txt"
}

env_file="$state/servers.env"
: > "$env_file.tmp"
chmod 600 "$env_file.tmp"

# ---- FTP -------------------------------------------------------------------------
ftp_port=$(free_port)
ftp_user=qvlftp
ftp_password=$(random_secret)
mkdir -p "$state/ftp-root"
fill_fixture "$state/ftp-root"
# Tests make their own folders under scratch/, so the root's listing stays fixed
# while tests run in parallel.
mkdir -p "$state/ftp-root/scratch"
# -w: the account may write (the transfer tests upload, rename and delete).
"$python" -m pyftpdlib -i 127.0.0.1 -p "$ftp_port" -u "$ftp_user" -P "$ftp_password" \
  -d "$state/ftp-root" -w -D > "$state/log/ftp.log" 2>&1 < /dev/null &
echo $! > "$state/ftp.pid"
wait_for_port "$ftp_port" "$(cat "$state/ftp.pid")" "pyftpdlib"

cat >> "$env_file.tmp" <<ENV
FTP_PORT=$ftp_port
FTP_USER=$ftp_user
FTP_PASSWORD=$ftp_password
FTP_ROOT=$state/ftp-root
FTP_SCRATCH=/scratch
FTP_LOG=$state/log/ftp.log
ENV

# ---- SFTP (OpenSSH sshd) ---------------------------------------------------------
sftp_skip=""
if [ "$(id -u)" -ne 0 ]; then
  sftp_skip="sshd needs root to run; these tests run as $(id -un)"
elif [ ! -x /usr/sbin/sshd ]; then
  sftp_skip="/usr/sbin/sshd is not installed"
fi

if [ -z "$sftp_skip" ]; then
  # One account per state folder, so test runs in different build folders never
  # share a password. It can only log in here, and only for SFTP (ForceCommand).
  sftp_user="qvl$(printf '%s' "$state" | md5sum | cut -c1-8)"
  sftp_password=$(random_secret)
  sftp_root="$state/sftp-root"
  if ! id "$sftp_user" >/dev/null 2>&1; then
    retry useradd --no-create-home --home-dir "$sftp_root" --shell /usr/sbin/nologin "$sftp_user"
  elif [ "$(getent passwd "$sftp_user" | cut -d: -f6)" != "$sftp_root" ]; then
    retry usermod --home "$sftp_root" "$sftp_user"
  fi
  (umask 077 && printf '%s:%s\n' "$sftp_user" "$sftp_password" > "$state/chpasswd.in")
  retry bash -c 'chpasswd < "$1"' _ "$state/chpasswd.in"
  rm -f "$state/chpasswd.in"
  mkdir -p "$sftp_root"
  fill_fixture "$sftp_root"

  sftp_port=$(free_port)
  kbd_port=$(free_port)
  mkdir -p -m 0755 /run/sshd
  rm -f "$state/ssh_host_ed25519_key" "$state/ssh_host_ed25519_key.pub" "$state/client_key" "$state/client_key.pub"
  ssh-keygen -q -t ed25519 -N '' -C qvl-test-host -f "$state/ssh_host_ed25519_key"
  # A throwaway client key for tools that cannot type a password (the benchmark's sftp -b).
  ssh-keygen -q -t ed25519 -N '' -C qvl-test-client -f "$state/client_key"
  cp "$state/client_key.pub" "$state/authorized_keys"
  chmod 644 "$state/authorized_keys"
  # The keys-only port's keys: one for a private ssh-agent, one given as a key file, one
  # behind a passphrase, and one the server does not know.
  keys_port=$(free_port)
  key_passphrase=$(random_secret)
  for key in agent_key file_key passphrase_key refused_key; do
    rm -f "$state/$key" "$state/$key.pub"
    passphrase=""
    [ "$key" = passphrase_key ] && passphrase=$key_passphrase
    ssh-keygen -q -t ed25519 -N "$passphrase" -C "qvl-test-$key" -f "$state/$key"
  done
  cat "$state/agent_key.pub" "$state/file_key.pub" "$state/passphrase_key.pub" > "$state/keys_only_authorized_keys"
  chmod 644 "$state/keys_only_authorized_keys"

  cat > "$state/sshd_config" <<CONF
Port $sftp_port
Port $kbd_port
Port $keys_port
ListenAddress 127.0.0.1
HostKey $state/ssh_host_ed25519_key
PidFile $state/sshd.pid
AllowUsers $sftp_user
PermitRootLogin no
UsePAM yes
PasswordAuthentication yes
KbdInteractiveAuthentication no
PubkeyAuthentication yes
AuthorizedKeysFile $state/authorized_keys
StrictModes no
AllowTcpForwarding no
AllowAgentForwarding no
X11Forwarding no
PermitTTY no
Subsystem sftp internal-sftp
ForceCommand internal-sftp
LogLevel VERBOSE
# The second port offers keyboard-interactive only, as some servers do.
Match LocalPort $kbd_port
  PasswordAuthentication no
  PubkeyAuthentication no
  KbdInteractiveAuthentication yes
# The third accepts public keys only, as most servers reached today do.
Match LocalPort $keys_port
  PasswordAuthentication no
  KbdInteractiveAuthentication no
  PubkeyAuthentication yes
  AuthenticationMethods publickey
  AuthorizedKeysFile $state/keys_only_authorized_keys
CONF
  /usr/sbin/sshd -t -f "$state/sshd_config"
  /usr/sbin/sshd -f "$state/sshd_config" -E "$state/log/sshd.log"
  for _ in $(seq 1 50); do [ -s "$state/sshd.pid" ] && break; sleep 0.1; done
  wait_for_port "$sftp_port" "$(cat "$state/sshd.pid")" "sshd"

  cat >> "$env_file.tmp" <<ENV
SFTP_PORT=$sftp_port
SFTP_KBD_PORT=$kbd_port
SFTP_USER=$sftp_user
SFTP_PASSWORD=$sftp_password
SFTP_ROOT=$sftp_root
SFTP_HOST_KEY=$state/ssh_host_ed25519_key.pub
SFTP_CLIENT_KEY=$state/client_key
SFTP_KEYS_PORT=$keys_port
SFTP_AGENT_KEY=$state/agent_key
SFTP_FILE_KEY=$state/file_key
SFTP_PASSPHRASE_KEY=$state/passphrase_key
SFTP_KEY_PASSPHRASE=$key_passphrase
SFTP_REFUSED_KEY=$state/refused_key
ENV
else
  echo "SFTP_SKIP=$sftp_skip" >> "$env_file.tmp"
fi

echo "SERVERS_DIR=$here" >> "$env_file.tmp"
mv "$env_file.tmp" "$env_file"
echo "start_servers: FTP on $ftp_port${sftp_port:+, SFTP on $sftp_port, $kbd_port and $keys_port}${sftp_skip:+ (SFTP skipped: $sftp_skip)}"
