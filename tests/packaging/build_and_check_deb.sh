#!/usr/bin/env bash
# Builds the Debian package from the build tree it runs in and checks its control fields
# and its file list. The package is left in OUT_DIR for the install test.
# Usage: build_and_check_deb.sh BUILD_DIR OUT_DIR VERSION
set -euo pipefail
build_dir=$1 out_dir=$2 version=$3
app_id=org.quorvel.Quorvel
arch=$(dpkg --print-architecture)
deb=$out_dir/quorvel_${version}_${arch}.deb

rm -rf "$out_dir"
mkdir -p "$out_dir"
cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$out_dir" >"$out_dir/cpack.log" 2>&1 \
  || { cat "$out_dir/cpack.log"; exit 1; }
[ -f "$deb" ] || { echo "FAIL no $deb; cpack made:"; ls "$out_dir"; exit 1; }

failed=0
fail() { echo "FAIL $*"; failed=1; }

# field NAME EXPECTED: the control field equals EXPECTED.
field() {
  local value; value=$(dpkg-deb -f "$deb" "$1")
  [ "$value" = "$2" ] || fail "$1 is '$value', expected '$2'"
}
field Package quorvel
field Version "$version"
field Architecture "$arch"
field Section utils
field Priority optional
field Recommends "xdg-utils, gnome-keyring | kwalletmanager"
[[ $(dpkg-deb -f "$deb" Maintainer) =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer is not 'Name <address>'"

# Depends: the libraries dpkg-shlibdeps found in the binary, plus the fonts it loads by name.
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libc6 libqt6widgets6 libqt6keychain1 libcurl4 libssh-4 libicu libpcre2-8-0 fonts-dejavu-core fonts-noto-color-emoji; do
  [[ ", $depends" == *", $needed"* ]] || fail "Depends lacks $needed: $depends"
done
[[ $depends != *libasan* && $depends != *libubsan* ]] || fail "Depends names a sanitizer runtime: $depends"

# Description: a synopsis line and a long description below it.
description=$(dpkg-deb -f "$deb" Description)
[ "$(head -n1 <<<"$description")" = "dual-pane file manager with FTP and SFTP" ] || fail "synopsis: $(head -n1 <<<"$description")"
[ "$(wc -l <<<"$description")" -ge 3 ] || fail "no long description"
[ "$(sed -n 2p <<<"$description")" != " $(head -n1 <<<"$description")" ] || fail "the long description repeats the synopsis"

# The file list, exactly: the program, its remote module, its menu entry and metadata,
# icons and man page.
expected_files="./usr/bin/quorvel
./usr/lib/quorvel/libquorvel-remote.so
./usr/share/applications/$app_id.desktop
./usr/share/icons/hicolor/128x128/apps/$app_id.png
./usr/share/icons/hicolor/256x256/apps/$app_id.png
./usr/share/icons/hicolor/48x48/apps/$app_id.png
./usr/share/icons/hicolor/scalable/apps/$app_id.svg
./usr/share/man/man1/quorvel.1.gz
./usr/share/metainfo/$app_id.metainfo.xml"
listing=$(dpkg-deb -c "$deb")
files=$(awk '$1 ~ /^-/ {print $6}' <<<"$listing" | sort)
[ "$files" = "$expected_files" ] || fail "file list differs:
$(diff <(echo "$expected_files") <(echo "$files"))"
awk '{print $2}' <<<"$listing" | grep -qv '^root/root$' && fail "files not owned by root/root"
grep -q '^-rwxr-xr-x .* \./usr/bin/quorvel$' <<<"$listing" || fail "usr/bin/quorvel is not mode 0755"
awk '$1 ~ /^-/ && $6 != "./usr/bin/quorvel" && $1 != "-rw-r--r--"' <<<"$listing" | grep . && fail "data files not mode 0644"

# The PNG icons have the size their folder names (IHDR width and height, big-endian).
contents=$out_dir/contents
mkdir -p "$contents"
dpkg-deb -x "$deb" "$contents"
for size in 48 128 256; do
  png=$contents/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png
  read -r w0 w1 w2 w3 h0 h1 h2 h3 < <(od -An -tu1 -j16 -N8 "$png")
  w=$(( (w0 << 24) | (w1 << 16) | (w2 << 8) | w3 )) h=$(( (h0 << 24) | (h1 << 16) | (h2 << 8) | h3 ))
  [ "$w" = "$size" ] && [ "$h" = "$size" ] || fail "${size}x${size} icon is ${w}x${h}"
done
# The installed binaries are stripped.
for binary in usr/bin/quorvel usr/lib/quorvel/libquorvel-remote.so; do
  if readelf -S "$contents/$binary" | grep -q '\.debug_info'; then fail "$binary is not stripped"; fi
done

[ $failed -eq 0 ] && echo "ok   $deb"
exit $failed
