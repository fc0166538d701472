#!/usr/bin/env bash
# Live viewers of "/video.vdo" beside lighttpd, on loopback, in one run: up
# to 16 curl viewers (as many sessions as the unit gives) of the stand-in
# encoders' channels for a fixed time; the recorder's CPU seconds per
# viewer-second over its own cost without viewers, as viewers per core, and
# the bytes/s delivered; then lighttpd sending a file to as many curl
# clients at the same byte rate, whose CPU per client is the reference.
# Usage: bench/web_viewers.sh [build dir, default build] [seconds, default 20]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
secs=${2:-20}
want=16
cmake --build "$build" --target dvr board-prepare >/dev/null
dir=$(mktemp -d "${TMPDIR:-/tmp}/web_viewers_bench.XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT

ticks=$(getconf CLK_TCK)
cpu() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

root=$dir/root
"$build/board-prepare" "$root" --web-port 0 >"$dir/prepare.log"
DVR_ROOT=$root HOME=$dir "$build/dvr" --guioff >"$dir/dvr.log" 2>&1 &
dvr=$!
pids+=($dvr)
for _ in $(seq 1 1200); do grep -q "Leave the early while loop" "$dir/dvr.log" 2>/dev/null && [ -s "$root/var/run/web.port" ] && break; sleep 0.1; done
port=$(cat "$root/var/run/web.port")
url=http://127.0.0.1:$port

# The recorder's own cost first, with nobody watching.
c0=$(cpu "$dvr")
sleep "$secs"
idle=$(( $(cpu "$dvr") - c0 ))

ids=()
session() {
  curl -s --max-time 30 --digest -u "$1" "$url/auth/login" | sed -n 's/.*<p>ID=\[\([0-9A-Za-w]*\)\].*/\1/p' | tr -d '\r'
}
id=$(session admin:1234)
[ -n "$id" ] && ids+=("$id")
while [ ${#ids[@]} -lt $want ]; do
  id=$(session user:1111)
  [ -n "$id" ] || break
  ids+=("$id")
done
n=${#ids[@]}
c0=$(cpu "$dvr")
k=0
for id in "${ids[@]}"; do
  curl -s --max-time "$secs" -o "$dir/viewer$k.bin" "$url/video.vdo?THREAD_ID=$id&action=live" &
  k=$((k + 1))
done
wait_viewers() { for _ in $(seq 1 $((secs * 10 + 100))); do pgrep -f "$dir/viewer" >/dev/null || return 0; sleep 0.1; done; }
wait_viewers
busy=$(( $(cpu "$dvr") - c0 ))
bytes=$(cat "$dir"/viewer*.bin | wc -c)
rate=$(( bytes / secs ))
per=$(( rate / (n > 0 ? n : 1) + 1 ))

# lighttpd sends a file to as many clients at the same byte rate.
mkdir -p "$dir/www"
head -c $(( per * secs * 2 + 1048576 )) /dev/zero >"$dir/www/big.bin"
lport=$(free_port)
cat >"$dir/lighttpd.conf" <<CONF
server.document-root = "$dir/www"
server.bind = "127.0.0.1"
server.port = $lport
server.errorlog = "$dir/lighttpd.err"
mimetype.assign = (".bin" => "application/octet-stream")
CONF
lighttpd -D -f "$dir/lighttpd.conf" &
lpid=$!
pids+=($lpid)
for _ in $(seq 1 200); do curl -s -o /dev/null "http://127.0.0.1:$lport/" && break; sleep 0.05; done
c0=$(cpu "$lpid")
for k in $(seq 1 "$n"); do
  curl -s --max-time "$secs" --limit-rate "$per" -o "$dir/ref$k.bin" "http://127.0.0.1:$lport/big.bin" &
done
for _ in $(seq 1 $((secs * 10 + 100))); do pgrep -f "$dir/ref" >/dev/null || break; sleep 0.1; done
ref=$(( $(cpu "$lpid") - c0 ))

awk -v n="$n" -v s="$secs" -v t="$ticks" -v idle="$idle" -v busy="$busy" -v ref="$ref" -v rate="$rate" 'BEGIN {
  vs = n * s
  cost = (busy - idle) / t / vs; if (cost <= 0) cost = 1 / t / vs
  rcost = ref / t / vs; if (rcost <= 0) rcost = 1 / t / vs
  printf "%-40s %14s\n", "viewers", n
  printf "%-40s %14.0f\n", "bytes/s delivered", rate
  printf "%-40s %14.5f\n", "recorder CPU s per viewer-second", cost
  printf "%-40s %14.1f\n", "viewers per core", 1 / cost
  printf "%-40s %14.5f\n", "lighttpd CPU s per client-second", rcost
  printf "%-40s %14.2f\n", "recorder / lighttpd CPU per client", cost / rcost
}'
