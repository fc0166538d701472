#!/usr/bin/env bash
# The web server layer beside lighttpd, on loopback, in one run: requests
# per second of a small registered form and of a small static file served by
# the layer, each over lighttpd serving the same file; MB/s of one client
# reading a raw stream of 256 KiB blocks over lighttpd sending a file of the
# same size. Three rounds in rotating order, medians; fails when wrk sees
# an error or an answer other than 200, or a download comes short.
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

# Requests/s of one wrk run; fails on any error or answer other than 200.
rps() {
  local out
  out=$(wrk -t2 -c8 -d"${secs}s" "$1")
  if grep -q -e "Non-2xx" -e "Socket errors" <<<"$out"; then
    echo "wrk against $1:" >&2; echo "$out" >&2; return 1
  fi
  awk '/^Requests\/sec:/ { print $2 }' <<<"$out"
}
# MB/s of one download that must bring want bytes.
mbs() {
  local got speed
  read -r got speed < <(curl -s -o /dev/null -w '%{size_download} %{speed_download}\n' "$1")
  [ "$got" -eq "$2" ] || { echo "$1 brought $got bytes of $2" >&2; return 1; }
  awk -v s="$speed" 'BEGIN { printf "%.1f", s / 1e6 }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Every page answers what lighttpd answers for the same file.
cmp -s <(curl -s "http://127.0.0.1:$port/small.html") "$dir/lighttpd/small.html" || { echo "the layer's small.html differs" >&2; exit 1; }

# Three rounds in rotating order; the medians of each case.
ref=() form=() file=() rmb=() smb=()
cases=(ref form file)
for round in 0 1 2; do
  for k in 0 1 2; do
    case ${cases[$(( (round + k) % 3 ))]} in
      ref) ref+=("$(rps "http://127.0.0.1:$lport/small.html")") || exit 1 ;;
      form) form+=("$(rps "http://127.0.0.1:$port/small.get")") || exit 1 ;;
      file) file+=("$(rps "http://127.0.0.1:$port/small.html")") || exit 1 ;;
    esac
  done
  rmb+=("$(mbs "http://127.0.0.1:$lport/big.bin" $((blocks * 262144)))") || exit 1
  smb+=("$(mbs "http://127.0.0.1:$port/stream.vdo?n=$blocks" $((blocks * 262144)))") || exit 1
done
ref_rps=$(printf '%s\n' "${ref[@]}" | median)
form_rps=$(printf '%s\n' "${form[@]}" | median)
file_rps=$(printf '%s\n' "${file[@]}" | median)
ref_mbs=$(printf '%s\n' "${rmb[@]}" | median)
stream_mbs=$(printf '%s\n' "${smb[@]}" | median)

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg); medians of 3 rounds of ${secs} s"
printf '%-34s %12s %8s\n' "case" "value" "ratio"
printf '%-34s %12s %8s\n' "lighttpd static file (req/s)" "$ref_rps" "1.00"
printf '%-34s %12s %8s\n' "layer registered form (req/s)" "$form_rps" "$(ratio "$form_rps" "$ref_rps")"
printf '%-34s %12s %8s\n' "layer static file (req/s)" "$file_rps" "$(ratio "$file_rps" "$ref_rps")"
printf '%-34s %12s %8s\n' "lighttpd 100 MiB file (MB/s)" "$ref_mbs" "1.00"
printf '%-34s %12s %8s\n' "layer raw stream, 256 KiB (MB/s)" "$stream_mbs" "$(ratio "$stream_mbs" "$ref_mbs")"
