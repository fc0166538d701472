#!/usr/bin/env bash
# The web server layer beside lighttpd, on loopback, in one run: requests
# per second of a small registered form and of a small static file served by
# the layer, each over lighttpd serving the same file; MB/s of one client
# reading a raw stream of 256 KiB blocks over lighttpd sending a file of the
# same size.
# Usage: bench/web_server.sh [build dir, default build] [seconds per wrk run, default 5]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
secs=${2:-5}
blocks=400  # 100 MiB of stream
cmake --build "$build" --target web_bench_server >/dev/null
dir=$(mktemp -d "${TMPDIR:-/tmp}/web_server_bench.XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT

root=$dir/root
mkdir -p "$root/var/www/cgi-video" "$root/var/run" "$root/etc" "$root/upgrade/net" "$dir/lighttpd"
head -c 1024 /dev/urandom >"$dir/lighttpd/small.html"
cp "$dir/lighttpd/small.html" "$root/var/www/cgi-video/small.html"
head -c $((blocks * 262144)) /dev/zero >"$dir/lighttpd/big.bin"

"$build/bench/web_bench_server" "$root" >"$dir/layer.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 200); do [ -s "$root/var/run/web.port" ] && break; sleep 0.05; done
port=$(cat "$root/var/run/web.port")

lport=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$dir/lighttpd.conf" <<CONF
server.document-root = "$dir/lighttpd"
server.bind = "127.0.0.1"
server.port = $lport
server.errorlog = "$dir/lighttpd.err"
mimetype.assign = (".html" => "text/html", ".bin" => "application/octet-stream")
CONF
lighttpd -D -f "$dir/lighttpd.conf" &
pids+=($!)
for _ in $(seq 1 200); do curl -s -o /dev/null "http://127.0.0.1:$lport/small.html" && break; sleep 0.05; done

rps() { wrk -t2 -c8 -d"${secs}s" "$1" | awk '/^Requests\/sec:/ { print $2 }'; }
mbs() { curl -s -o /dev/null -w '%{speed_download}' "$1" | awk '{ printf "%.1f", $1 / 1e6 }'; }

ref_rps=$(rps "http://127.0.0.1:$lport/small.html")
form_rps=$(rps "http://127.0.0.1:$port/small.get")
file_rps=$(rps "http://127.0.0.1:$port/small.html")
ref_mbs=$(mbs "http://127.0.0.1:$lport/big.bin")
stream_mbs=$(mbs "http://127.0.0.1:$port/stream.vdo?n=$blocks")

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
printf '%-34s %12s %8s\n' "case" "value" "ratio"
printf '%-34s %12s %8s\n' "lighttpd static file (req/s)" "$ref_rps" "1.00"
printf '%-34s %12s %8s\n' "layer registered form (req/s)" "$form_rps" "$(ratio "$form_rps" "$ref_rps")"
printf '%-34s %12s %8s\n' "layer static file (req/s)" "$file_rps" "$(ratio "$file_rps" "$ref_rps")"
printf '%-34s %12s %8s\n' "lighttpd 100 MiB file (MB/s)" "$ref_mbs" "1.00"
printf '%-34s %12s %8s\n' "layer raw stream, 256 KiB (MB/s)" "$stream_mbs" "$(ratio "$stream_mbs" "$ref_mbs")"
