#!/usr/bin/env bash
# Installs the project from its build tree into a temporary prefix, builds a
# small consumer with find_package and with pkg-config, runs both, and checks
# that the shared library exports only the façade.
set -euo pipefail
build_tree=$1
source_dir=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

cmake --install "$build_tree" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libzel_mivex_client.so' | head -n 1)")
test -n "$libdir"

# A versioned library with a soname.
readelf -d "$libdir/libzel_mivex_client.so" | grep -q 'SONAME.*libzel_mivex_client\.so\.1'

# Nothing of the runtime or the inner layers is exported.
exported=$(nm -D --defined-only "$libdir/libzel_mivex_client.so" | awk '{print $3}' | c++filt)
if echo "$exported" | grep -E '(^|[^a-z])soap_|namespaces|zel::webservice|MivexDevice' >/dev/null; then
  echo "package test: the library exports internal symbols:" >&2
  echo "$exported" | grep -E 'soap_|namespaces|zel::webservice|MivexDevice' | head >&2
  exit 1
fi

# The installed header pulls in no gSOAP header.
if grep -rl 'stdsoap2\|soapH\|soapStub' "$prefix/include" >/dev/null; then
  echo "package test: an installed header includes gSOAP" >&2
  exit 1
fi

cmake -S "$source_dir/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/consumer" >/dev/null
"$work/consumer/consumer"

PKG_CONFIG_PATH="$libdir/pkgconfig" c++ -std=c++17 "$source_dir/consumer/main.cpp" \
  $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs zel_mivex_client) -o "$work/consumer-pc"
LD_LIBRARY_PATH="$libdir" "$work/consumer-pc"
