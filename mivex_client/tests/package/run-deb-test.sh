#!/usr/bin/env bash
# Makes the Debian packages from the build tree with cpack, checks their
# contents (dpkg -c), their metadata (dpkg -I) and lintian's verdict (no
# errors, no missing hardening). Run as root, it also installs them with
# dpkg -i, starts mivex --version, mivexd with its configuration file and the
# consumer from the installed files, checks that systemd knows the unit, and
# purges them again; it leaves the
# machine as it found it, and skips that part when one of the packages was
# installed before.
set -euo pipefail
build_tree=$1
source_dir=$2

for tool in cpack dpkg-deb lintian dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || { echo "deb test: $tool is missing (scripts/setup-deps)" >&2; exit 1; }
done

# dpkg does not wait for its own lock, which apt or an unattended upgrade may
# hold: retry while its message says the database is locked, and name the
# holder if it stays locked.
dpkg_waiting() {
  local log=$1; shift
  local deadline=$((SECONDS + 300))
  while true; do
    if dpkg "$@" >"$log" 2>&1; then return 0; fi
    grep -q 'locked by another process' "$log" || return 1
    if [ $SECONDS -ge $deadline ]; then
      echo "deb test: the dpkg database stayed locked for 5 minutes:" >&2
      command -v fuser >/dev/null && fuser -v /var/lib/dpkg/lock-frontend /var/lib/dpkg/lock >&2 || true
      return 1
    fi
    sleep 2
  done
}

work=$(mktemp -d)
installed=()
cleanup() {
  if [ ${#installed[@]} -gt 0 ]; then
    dpkg_waiting "$work/purge.log" --purge "${installed[@]}" ||
      { cat "$work/purge.log" >&2; echo "deb test: could not remove ${installed[*]}" >&2; }
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "deb test: $*" >&2; exit 1; }

cpack -G DEB --config "$build_tree/CPackConfig.cmake" -B "$work/packages" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }

package_file() { ls "$work/packages/$1"_*.deb 2>/dev/null | head -n 1; }
contents() { dpkg-deb -c "$(package_file "$1")" | awk '{print $6}' | sed 's|^\./|/|'; }
field() { dpkg-deb -f "$(package_file "$1")" "$2"; }

# What each package holds: "package path..." per line.
# The libraries in Debian's multiarch directory.
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
lib=/usr/lib/$multiarch
expected="
libzel-mivex-client1 $lib/libzel_mivex_client.so.1 $lib/libzel_core.so.1 /usr/share/doc/libzel-mivex-client1/copyright
libzel-mivex-client-dev /usr/include/zel/mivex/client/Mivex.h /usr/include/zel/core/memory/ByteArray.h $lib/libzel_mivex_client.so $lib/cmake/zel_mivex_client/zel_mivex_clientConfig.cmake $lib/pkgconfig/zel_mivex_client.pc /usr/share/doc/libzel-mivex-client-dev/README.md /usr/share/zel_mivex_client/wsdl/DeviceManager.wsdl /usr/share/zel_mivex_client/wsdl/Mivex.wsdl /usr/share/zel_mivex_client/wsdl/zdev.xsd /usr/share/zel_mivex_client/wsdl/tolvar.xsd
mivex-tools /usr/bin/mivex /usr/bin/mivexd /usr/lib/systemd/system/mivexd.service /etc/mivexd/mivexd.conf /usr/share/man/man1/mivex.1.gz /usr/share/man/man1/mivexd.1.gz /usr/share/bash-completion/completions/mivex /usr/share/bash-completion/completions/mivexd /usr/share/doc/mivex-tools/README.mivex.md /usr/share/doc/mivex-tools/README.mivexd.md
"
if [ -f "$build_tree/update_manager/update_manager" ]; then
  expected+='tessamix-update-manager /usr/bin/update_manager /usr/share/applications/tessamix-update-manager.desktop /usr/share/icons/hicolor/64x64/apps/tessamix-update-manager.png /usr/share/man/man1/update_manager.1.gz
'
fi
packages=()
while read -r package paths; do
  [ -n "$package" ] || continue
  packages+=("$package")
  [ -n "$(package_file "$package")" ] || fail "no package $package"
  listing=$(contents "$package")
  for path in $paths; do
    grep -qx "$path" <<<"$listing" || fail "$package lacks $path"
  done
  # Nothing of the build tree or of another package's files.
  if grep -E '^/usr/(local|src)|/tests?/|CMakeFiles' <<<"$listing"; then
    fail "$package holds files that are no part of it"
  fi
  [ "$(field "$package" Version)" = "$(field libzel-mivex-client1 Version)" ] || fail "$package: other version"
  [ -n "$(field "$package" Maintainer)" ] || fail "$package: no maintainer"
  [ -n "$(field "$package" Description)" ] || fail "$package: no description"
done <<<"$expected"

# The dependencies that tie the packages together and reach Debian's.
library_version=$(field libzel-mivex-client1 Version)
for package in libzel-mivex-client-dev mivex-tools; do
  field "$package" Depends | grep -q "libzel-mivex-client1 (= $library_version)" ||
    fail "$package does not depend on exactly this library"
done
field libzel-mivex-client-dev Depends | grep -qE 'libboost[0-9.]+-dev' || fail "the development package lacks Boost"
field libzel-mivex-client1 Depends | grep -q 'libssl3' || fail "the library's dependencies were not found"
dpkg-deb -I "$(package_file libzel-mivex-client1)" shlibs | grep -q '^libzel_mivex_client 1 ' ||
  fail "the library package has no shlibs entry"

# Installed under /usr, nothing keeps a run path.
dpkg-deb -x "$(package_file mivex-tools)" "$work/unpacked"
dpkg-deb -x "$(package_file libzel-mivex-client1)" "$work/unpacked"
for file in "$work"/unpacked/usr/bin/* "$work"/unpacked/usr/lib/"$multiarch"/*.so.*.*; do
  if readelf -d "$file" | grep -qE 'RUNPATH|RPATH'; then fail "$file keeps a run path"; fi
done

# Lintian: no errors. The packages are not uploaded to Debian, so bugs closed
# by the first upload do not apply.
if ! lintian --fail-on error --suppress-tags initial-upload-closes-no-bugs \
       "$work"/packages/*.deb >"$work/lintian.log" 2>&1; then
  cat "$work/lintian.log" >&2
  fail "lintian found errors"
fi
cat "$work/lintian.log"
# Built with Debian's hardening flags: FORTIFY, stack protector, RELRO, BIND_NOW.
if grep -E ' hardening-' "$work/lintian.log"; then
  fail "lintian misses hardening in the programs or libraries"
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "deb test: not root, the packages were built and checked but not installed"
  exit 0
fi

# Another checkout's run of this test installs and removes the same packages:
# the whole install-to-removal part runs under one machine-wide lock (held
# until the script ends, the clean-up's removal included), and waits for it.
lock_file=/run/lock/zel-deb-test.lock
exec 9>"$lock_file"
if ! flock -w 300 9; then
  fail "another run of this test kept $lock_file for 5 minutes; not installing"
fi

for package in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q ' installed$'; then
    echo "deb test: $package was installed before; not installing over it"
    exit 0
  fi
done

files=()
for package in "${packages[@]}"; do files+=("$(package_file "$package")"); done
installed=("${packages[@]}")
if ! dpkg_waiting "$work/dpkg.log" -i "${files[@]}"; then
  cat "$work/dpkg.log" >&2
  fail "dpkg -i failed (missing dependencies or a locked dpkg database?)"
fi

unset LD_LIBRARY_PATH
/usr/bin/mivex --version | grep -q '^mivex ' || fail "the installed mivex does not start"
/usr/bin/mivexd --version | grep -q '^mivexd ' || fail "the installed mivexd does not start"
ldd /usr/bin/mivex | grep -qE "libzel_mivex_client.so.1 => (/usr)?/lib/$multiarch/libzel_mivex_client.so.1" || fail "mivex does not use the installed library"
# The pkg-config file names its prefix plainly (pkg-config leaves out the
# system's own include directory).
cflags=$(pkg-config --cflags --libs zel_mivex_client)
case "$cflags" in *..*) fail "pkg-config gives '$cflags'" ;; esac
[ "$(pkg-config --variable=prefix zel_mivex_client)" = /usr ] || fail "pkg-config names another prefix"
[ "$(pkg-config --variable=libdir zel_mivex_client)" = "$lib" ] || fail "pkg-config names another libdir"

# systemd knows the unit (deb-systemd-helper's state file, which dpkg's
# helpers read), and it is not enabled: the database comes first.
state=/var/lib/systemd/deb-systemd-helper-enabled/mivexd.service.dsh-also
[ -f "$state" ] || fail "the maintainer scripts did not tell systemd about mivexd.service"
[ ! -e /etc/systemd/system/multi-user.target.wants/mivexd.service ] ||
  fail "mivexd.service is enabled before its database exists"
[ -f /etc/mivexd/mivexd.conf ] || fail "no /etc/mivexd/mivexd.conf"

# The installed service as the unit runs it: its configuration file with the
# database, a port and a port file from the command line.
printf 'admin-pw\n' | /usr/bin/mivexd --database "$work/service.db" --pbkdf2-iterations 1000 init --admin admin >/dev/null ||
  fail "the installed mivexd cannot make a database"
/usr/bin/mivexd serve --config /etc/mivexd/mivexd.conf --database "$work/service.db" --listen 127.0.0.1:0 \
  --port-file "$work/port" 2>"$work/mivexd.log" >/dev/null &
service=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
ready=$(curl -s "http://127.0.0.1:$(cat "$work/port" 2>/dev/null)/ready" || true)
kill "$service"; wait "$service" || true
[ "$ready" = '{"status":"ready"}' ] || { cat "$work/mivexd.log" >&2; fail "the installed mivexd does not answer /ready"; }

# The consumer against the installed development package, as the README
# shows it for the system prefix: no CMAKE_PREFIX_PATH, no PKG_CONFIG_PATH.
cmake -S "$source_dir/consumer" -B "$work/consumer" >/dev/null
cmake --build "$work/consumer" >/dev/null
"$work/consumer/consumer"
c++ "$source_dir/consumer/main.cpp" $(pkg-config --cflags --libs zel_mivex_client) -o "$work/consumer-pc"
"$work/consumer-pc"

dpkg_waiting "$work/purge.log" --purge "${packages[@]}" || { cat "$work/purge.log" >&2; fail "dpkg --purge failed"; }
installed=()
[ ! -e /usr/bin/mivex ] || fail "/usr/bin/mivex is left after removal"
[ ! -e /etc/mivexd/mivexd.conf ] || fail "/etc/mivexd/mivexd.conf is left after purge"
[ ! -e "$state" ] || fail "systemd still knows mivexd.service after purge"
