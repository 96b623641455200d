#!/usr/bin/env bash
# Installs the tools from the build tree into a temporary prefix and lets
# systemd check the installed unit: its syntax, that ExecStart names an
# executable, and that its manual page (Documentation=) is there.
# Exits 77 (skipped) only when systemd-analyze does not exist.
set -euo pipefail
build_tree=$1

if ! command -v systemd-analyze >/dev/null 2>&1; then
  echo "systemd-analyze is not installed (Debian package systemd): skipped"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build_tree" --component tools --prefix "$work/prefix" >/dev/null
unit="$work/prefix/lib/systemd/system/mivexd.service"
test -f "$unit"
grep -q "^ExecStart=$work/prefix/bin/mivexd " "$unit"

MANPATH="$work/prefix/share/man" systemd-analyze verify "$unit"
