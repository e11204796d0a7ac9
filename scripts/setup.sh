#!/usr/bin/env bash
# Installs the Debian packages Quorvel needs to build, run and test.
# Only what is missing is installed; a machine that has everything is left alone.
set -euo pipefail

PACKAGES=(
  # build
  cmake ninja-build g++ make pkg-config
  clang libclang-rt-14-dev            # libFuzzer targets
  # libraries
  qt6-base-dev libxkbcommon-dev qtkeychain-qt6-dev
  libcurl4-openssl-dev libssh-dev nlohmann-json3-dev libicu-dev libssl-dev
  libgtest-dev googletest
  libpcre2-dev                        # regular expressions in the content search (PCRE2 with JIT)
  libsqlite3-dev                      # the transfer queue kept on disk
  libarchive-dev                      # archives listed and extracted like folders, and Pack
  # fonts: a text font and colour emoji (no fonts-symbola / fonts-noto-core: they turn emoji monochrome)
  fonts-dejavu-core fonts-noto-color-emoji
  # test servers and a private secret store
  openssh-server openssh-client python3-pyftpdlib curl
  python3-openssl openssl             # the FTPS test server's TLS handler and its certificate
  gnome-keyring dbus libsecret-tools
  trash-cli                           # the peer the trash tests check our trash against
  # opening files in their application
  xdg-utils
  # the Debian package (make package) and its tests: dependencies from the binary,
  # metadata and desktop-entry validators, PNG icons drawn from the SVG, and an X server
  # with tools to see and close the installed program's window
  dpkg-dev appstream desktop-file-utils librsvg2-bin man-db xvfb xdotool python3-xlib
  # the reference beside grep for the content-search benchmark (make bench)
  ripgrep
  # the reference beside the folder comparison benchmark (make bench)
  rsync
  # the references beside the archive benchmarks (make bench), and compressors for their fixtures
  unzip zip xz-utils bzip2 zstd
  # the start-up benchmark watches its private X server for the first frame (make bench)
  libxcb-damage0-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  SUDO=()
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  SUDO=(sudo)
else
  echo "setup: these Debian packages are missing and this user cannot install them." >&2
  echo "setup: run as an administrator:" >&2
  echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -q
"${SUDO[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
