#!/usr/bin/env bash
# Runs the mivexd commands of the top README's "reference service" section as
# they stand (in a temporary directory, on a free port instead of 8080, the
# machine's configuration file left out), then follows the download link of
# the demo record to the service they started: it must give the file.
set -euo pipefail
source_dir=$1
build_tree=$2

work=$(mktemp -d)
service=
cleanup() {
  if [ -n "$service" ]; then kill "$service" 2>/dev/null || true; wait "$service" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "readme test: $*" >&2; exit 1; }

commands=$(awk '/^## The reference service and the command-line client/ { section = 1 }
                section && /^```sh/ { block = 1; next }
                block && /^```/ { exit }
                block' "$source_dir/README.md" | grep -E '^(build/mivexd/mivexd|mkdir) ' || true)
[ -n "$commands" ] || fail "no mivexd commands in the README's section"
cd "$work"
ln -s "$build_tree" build

serve=
while IFS= read -r line; do
  line=${line%%#*}
  line=${line%"${line##*[![:space:]]}"}
  case "$line" in
    *'&&') eval "$line" ;;
    *'&') serve=${line%&} ;;
    build/mivexd/mivexd*) printf 'admin-pw\n' | eval "$line --config /dev/null" >/dev/null ;;
    *) eval "$line" ;;
  esac
done <<<"$commands"
[ -n "$serve" ] || fail "the README starts no service in the background"
[[ "$serve" == *127.0.0.1:8080* ]] || fail "the serve command does not listen on 127.0.0.1:8080"
serve=${serve//127.0.0.1:8080/127.0.0.1:0}
eval "$serve --port-file port --config /dev/null" >/dev/null 2>service.log &
service=$!
for _ in $(seq 100); do [ -s port ] && break; sleep 0.1; done
[ -s port ] || { cat service.log >&2; fail "the serve command did not start"; }
port=$(cat port)

link=$(build/mivex/mivex --url "http://127.0.0.1:$port" getVersionInfo2 Tessamix | sed -n 's/^link: //p')
[[ "$link" == http://127.0.0.1:8080/* ]] || fail "the demo record links to '$link'"
status=$(curl -s -o body -w '%{http_code}' "http://127.0.0.1:$port/${link#http://127.0.0.1:8080/}")
[ "$status" = 200 ] || { cat service.log >&2; fail "the demo's download link gives $status"; }
[ -s body ] || fail "the demo's download is empty"
echo "readme test: the README's service serves $link (as port $port)"
