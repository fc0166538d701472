#!/usr/bin/env bash
# The whole recorder's static pages beside lighttpd, on loopback, in one
# run: requests per second of a 1 KiB page of the unit's own (placed with its
# pages in the flash, so the document root reaches it through a link, as
# every page of the unit) against lighttpd serving the same file, keep-alive,
# three rounds in alternating order, medians, with the load average. Fails
# when wrk sees an error or an answer other than 200, or the page differs.
# Usage: bench/web_pages.sh [build dir, default build] [seconds per wrk run, default 5]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
secs=${2:-5}
cmake --build "$build" --target dvr board-prepare >/dev/null
dir=$(mktemp -d "${TMPDIR:-/tmp}/web_pages_bench.XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT
fail() { echo "web_pages: $*" >&2; exit 1; }
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

root=$dir/root
"$build/board-prepare" "$root" --web-port 0 >"$dir/prepare.log"
mkdir -p "$root/mtd0/data/web" "$dir/www"
head -c 1024 /dev/urandom >"$dir/www/small.html"
cp "$dir/www/small.html" "$root/mtd0/data/web/small.html"
DVR_ROOT=$root HOME=$dir "$build/dvr" --guioff >"$dir/dvr.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 1200); do [ -s "$root/var/run/web.port" ] && curl -sf -o /dev/null "http://127.0.0.1:$(cat "$root/var/run/web.port")/small.html" && break; sleep 0.1; done
port=$(cat "$root/var/run/web.port")
cmp -s <(curl -s "http://127.0.0.1:$port/small.html") "$dir/www/small.html" || fail "the recorder's small.html differs"

lport=$(free_port)
cat >"$dir/lighttpd.conf" <<CONF
server.document-root = "$dir/www"
server.bind = "127.0.0.1"
server.port = $lport
server.errorlog = "$dir/lighttpd.err"
mimetype.assign = (".html" => "text/html")
CONF
lighttpd -D -f "$dir/lighttpd.conf" &
pids+=($!)
for _ in $(seq 1 200); do curl -s -o /dev/null "http://127.0.0.1:$lport/small.html" && break; sleep 0.05; done

rps() {
  local out
  out=$(wrk -t2 -c8 -d"${secs}s" "$1")
  grep -q -e "Non-2xx" -e "Socket errors" <<<"$out" && { echo "$out" >&2; fail "wrk against $1 saw errors"; }
  awk '/^Requests\/sec:/ { print $2 }' <<<"$out"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print v[(NR + 1) / 2] }'; }
ref=() ours=()
for round in 0 1 2; do
  if [ $((round % 2)) -eq 0 ]; then
    ref+=("$(rps "http://127.0.0.1:$lport/small.html")"); ours+=("$(rps "http://127.0.0.1:$port/small.html")")
  else
    ours+=("$(rps "http://127.0.0.1:$port/small.html")"); ref+=("$(rps "http://127.0.0.1:$lport/small.html")")
  fi
done
r=$(printf '%s\n' "${ref[@]}" | median)
o=$(printf '%s\n' "${ours[@]}" | median)
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg); medians of 3 rounds of ${secs} s"
printf '%-36s %12s %8s\n' "case" "req/s" "ratio"
printf '%-36s %12s %8s\n' "lighttpd, 1 KiB page" "$r" "1.00"
printf '%-36s %12s %8s\n' "recorder, 1 KiB page of its own" "$o" "$(awk -v a="$o" -v b="$r" 'BEGIN { printf "%.2f", a / b }')"
