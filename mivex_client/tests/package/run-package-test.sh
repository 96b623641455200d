#!/usr/bin/env bash
# Installs the project from its build tree into a temporary prefix, builds a
# small consumer with find_package and with pkg-config exactly as the README
# shows, runs both without LD_LIBRARY_PATH, starts every installed program,
# and checks that the shared libraries export exactly their interface.
set -euo pipefail
build_tree=$1
source_dir=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
unset LD_LIBRARY_PATH

fail() { echo "package test: $*" >&2; exit 1; }

cmake --install "$build_tree" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libzel_mivex_client.so' | head -n 1)")
test -n "$libdir"

# A versioned library with a soname.
readelf -d "$libdir/libzel_mivex_client.so" | grep -q 'SONAME.*libzel_mivex_client\.so\.1'

# Exactly the interface is exported: the demangled dynamic symbols of both
# libraries, against the allow-list.
exported=$(for library in libzel_mivex_client.so libzel_core.so; do
             nm -D --defined-only "$libdir/$library" | awk -v l=$library '$2 != "A" {print l ": " $3}'
           done | c++filt | LC_ALL=C sort -u)
if ! diff -u <(grep -v "^#" "$source_dir/exported-symbols.txt" | LC_ALL=C sort -u) <(echo "$exported") >"$work/symbols.diff"; then
  cat "$work/symbols.diff" >&2
  fail "the exported symbols differ from exported-symbols.txt (- expected, + exported)"
fi

# The installed header pulls in no gSOAP header.
if grep -rl 'stdsoap2\|soapH\|soapStub' "$prefix/include" >/dev/null; then
  fail "an installed header includes gSOAP"
fi

# The descriptions of both services for other SOAP stacks: well-formed, and
# every schema a WSDL imports lies beside it.
wsdl_dir="$prefix/share/zel_mivex_client/wsdl"
[ "$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --variable=wsdldir zel_mivex_client)" = "$wsdl_dir" ] ||
  fail "the pkg-config file does not name $wsdl_dir"
for service in DeviceManager Mivex; do
  wsdl="$wsdl_dir/$service.wsdl"
  test -f "$wsdl" || fail "no $wsdl"
  imports=$(grep -o 'schemaLocation="[^"]*"' "$wsdl" | sed 's/^schemaLocation="//; s/"$//')
  [ -n "$imports" ] || fail "$wsdl imports no schema"
  for schema in $imports; do
    test -f "$wsdl_dir/$schema" || fail "$wsdl imports $schema, which is not installed beside it"
  done
done
xmllint --noout "$wsdl_dir"/*.wsdl "$wsdl_dir"/*.xsd || fail "an installed description is not well-formed"

# Every installed program and library finds all its libraries by itself.
for file in "$prefix"/bin/* "$libdir"/*.so.*; do
  [ -L "$file" ] && continue
  if ldd "$file" | grep -q 'not found'; then
    ldd "$file" >&2
    fail "$file does not find all its libraries"
  fi
done

# The installed programs start.
for program in mivex mivexd update_manager; do
  if [ -x "$prefix/bin/$program" ]; then
    "$prefix/bin/$program" --version | grep -q "^$program " || fail "$program --version"
    zcat "$prefix/share/man/man1/$program.1.gz" | grep -q '^\.SH NAME' || fail "no manual page of $program"
  fi
done
if [ -x "$prefix/bin/update_manager" ]; then
  # The window runs until it is closed; still running after a moment means
  # that it started.
  status=0
  XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=offscreen \
    timeout 3 "$prefix/bin/update_manager" >/dev/null 2>&1 || status=$?
  [ "$status" -eq 124 ] || fail "update_manager ended at start with status $status"
fi

# The tools' bash completion and systemd unit.
if [ -x "$prefix/bin/mivex" ]; then
  for program in mivex mivexd; do
    completion="$prefix/share/bash-completion/completions/$program"
    bash -n "$completion" || fail "no valid bash completion $completion"
  done
  test -f "$prefix/lib/systemd/system/mivexd.service" || fail "no systemd unit"
fi

# The consumer as the README builds it: find_package only.
cmake -S "$source_dir/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/consumer" >/dev/null
"$work/consumer/consumer"

# And with pkg-config, with the run path that the README gives for a
# non-system prefix.
export PKG_CONFIG_PATH="$libdir/pkgconfig"
c++ "$source_dir/consumer/main.cpp" $(pkg-config --cflags --libs zel_mivex_client) \
  -Wl,-rpath,"$(pkg-config --variable=libdir zel_mivex_client)" -o "$work/consumer-pc"
"$work/consumer-pc"
