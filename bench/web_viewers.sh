#!/usr/bin/env bash
# Live viewers of "/video.vdo" beside lighttpd, on loopback, in one run: as
# many curl viewers as asked (16 by default) or as the unit's sessions allow
# ("Max Connections" in its log), each for a fixed time; the recorder's CPU
# seconds per viewer-second over its own cost without viewers, as viewers
# per core, the bytes/s delivered and the pictures each viewer's channels
# decode to (ffprobe); then lighttpd sending a file to as many curl clients
# at the same byte rate, whose CPU per client is the reference. CPU times
# are the process CPU clocks (nanoseconds). Fails when a session is
# refused, a stream does not parse or a viewer decodes no picture.
# Usage: bench/web_viewers.sh [build dir, default build] [seconds, default 20] [viewers, default 16]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
secs=${2:-20}
asked=${3:-16}
cmake --build "$build" --target dvr board-prepare >/dev/null
dir=$(mktemp -d "${TMPDIR:-/tmp}/web_viewers_bench.XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT
fail() { echo "web_viewers: $*" >&2; exit 1; }

# CPU nanoseconds of a process: its process CPU clock, which keeps the time
# of threads that have ended (a viewer's threads end with it).
cpu_ns() { python3 -c 'import sys, time; p = int(sys.argv[1]); print(time.clock_gettime_ns(((~p) << 3) | 2))' "$1"; }
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

root=$dir/root
"$build/board-prepare" "$root" --web-port 0 >"$dir/prepare.log"
DVR_ROOT=$root HOME=$dir "$build/dvr" --guioff >"$dir/dvr.log" 2>&1 &
dvr=$!
pids+=($dvr)
for _ in $(seq 1 1200); do grep -q "Leave the early while loop" "$dir/dvr.log" 2>/dev/null && [ -s "$root/var/run/web.port" ] && break; sleep 0.1; done
kill -0 "$dvr" 2>/dev/null || { tail -20 "$dir/dvr.log" >&2; fail "the recorder ended"; }
port=$(cat "$root/var/run/web.port")
url=http://127.0.0.1:$port
allowed=$(sed -n 's/.*Max Connections: \([0-9]*\).*/\1/p' "$dir/dvr.log" | tail -1)
[ -n "$allowed" ] || fail "the recorder logged no session limit"
want=$(( asked < allowed ? asked : allowed ))
[ "$want" -gt 0 ] || fail "the unit allows no viewers"

# The recorder's own cost, with nobody watching, before the viewers and after.
c0=$(cpu_ns "$dvr")
sleep "$secs"
idle=$(( $(cpu_ns "$dvr") - c0 ))

ids=()
session() {
  curl -s --max-time 30 --digest -u "$1" "$url/auth/login" | sed -n 's/.*<p>ID=\[\([0-9A-Za-z]*\)\].*/\1/p' | tr -d '\r'
}
id=$(session admin:1234)
[ -n "$id" ] && ids+=("$id")
while [ ${#ids[@]} -lt "$want" ]; do
  id=$(session user:1111)
  [ -n "$id" ] || break
  ids+=("$id")
done
n=${#ids[@]}
[ "$n" -eq "$want" ] || fail "$n sessions logged in of the $want asked (the unit allows $allowed)"
c0=$(cpu_ns "$dvr")
vpids=()
k=0
for id in "${ids[@]}"; do
  curl -s --max-time "$secs" -o "$dir/viewer$k.bin" "$url/video.vdo?THREAD_ID=$id&action=live" &
  vpids+=($!)
  k=$((k + 1))
done
for p in "${vpids[@]}"; do wait "$p" || true; done
busy=$(( $(cpu_ns "$dvr") - c0 ))
# Nobody watching again: the idle cost is the mean of both sides.
sleep 2
c0=$(cpu_ns "$dvr")
sleep "$secs"
idle=$(( (idle + $(cpu_ns "$dvr") - c0) / 2 ))
bytes=$(cat "$dir"/viewer*.bin | wc -c)
rate=$(( bytes / secs ))
per=$(( rate / n ))
[ "$per" -gt 0 ] || fail "the viewers received nothing"

# Each viewer's stream: its blocks parsed, each channel's pictures decoded.
frames=$(python3 - "$dir" "$n" <<'PY'
import os, struct, subprocess, sys
d, n = sys.argv[1], int(sys.argv[2])
for k in range(n):
    body = open(os.path.join(d, "viewer%d.bin" % k), "rb").read()
    at, es = 0, {}
    while len(body) - at >= 32:
        h = body[at:at + 32]
        if h[:2] != b"@6":
            sys.exit("viewer %d: no block at %d" % (k, at))
        size = struct.unpack_from(">I", h, 4)[0]
        w12 = struct.unpack_from(">I", h, 12)[0]
        ext = struct.unpack_from(">I", h, 16)[0] & 0xFFFF
        if len(body) - at < 32 + ext + size:
            break  # the last block, cut by the client's time-out
        payload = body[at + 32 + ext:at + 32 + ext + size]
        kind = (w12 >> 8) & 7
        if not w12 & (1 << 26) and 1 <= kind <= 3 and len(payload) > 32:
            es.setdefault((w12 >> 11) & 31, []).append(payload[32:])
        at += 32 + ext + size
    decoded = 0
    for ch, parts in es.items():
        path = os.path.join(d, "v%d_ch%d.h264" % (k, ch))
        open(path, "wb").write(b"".join(parts))
        out = subprocess.run(["ffprobe", "-v", "error", "-f", "h264", "-count_frames", "-show_entries",
                              "stream=nb_read_frames", "-of", "csv=p=0", path], capture_output=True, text=True).stdout
        decoded += int(out.strip() or 0)
        os.remove(path)
    print(decoded, len(es))
PY
) || fail "a viewer's stream did not parse"
starved=$(awk '$1 == 0' <<<"$frames" | wc -l)
[ "$starved" -eq 0 ] || fail "$starved of $n viewers decoded no picture"
pictures=$(awk '{ s += $1 } END { print s }' <<<"$frames")
least=$(awk 'NR == 1 || $1 < m { m = $1 } END { print m }' <<<"$frames")
chans=$(awk 'NR == 1 || $2 < m { m = $2 } END { print m }' <<<"$frames")

# lighttpd sends a file to as many clients at the same byte rate.
mkdir -p "$dir/www"
head -c $(( per * secs * 2 + 1048576 )) /dev/urandom >"$dir/www/big.bin"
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
c0=$(cpu_ns "$lpid")
rpids=()
for k in $(seq 1 "$n"); do
  curl -s --max-time "$secs" --limit-rate "$per" -o "$dir/ref$k.bin" "http://127.0.0.1:$lport/big.bin" &
  rpids+=($!)
done
for p in "${rpids[@]}"; do wait "$p" || true; done
ref=$(( $(cpu_ns "$lpid") - c0 ))
rbytes=$(cat "$dir"/ref*.bin | wc -c)
[ "$ref" -gt 0 ] && [ "$rbytes" -gt 0 ] || fail "lighttpd sent nothing"

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
awk -v n="$n" -v s="$secs" -v idle="$idle" -v busy="$busy" -v ref="$ref" -v rate="$rate" -v rrate="$((rbytes / secs))" \
  -v pics="$pictures" -v least="$least" -v chans="$chans" -v asked="$asked" -v allowed="$allowed" 'BEGIN {
  vs = n * s
  cost = (busy - idle) / 1e9 / vs
  # lighttpd cost brought to the recorder byte rate (curl paces loosely).
  rcost = ref / 1e9 / vs * (rate / rrate)
  printf "%-44s %14s\n", "viewers (asked, the unit allows)", n " (" asked ", " allowed ")"
  printf "%-44s %14.3f\n", "recorder cores, idle", idle / 1e9 / s
  printf "%-44s %14.3f\n", "recorder cores, watched", busy / 1e9 / s
  printf "%-44s %14.0f\n", "bytes/s delivered", rate
  printf "%-44s %14.1f\n", "pictures decoded per viewer-second", pics / vs
  printf "%-44s %14d\n", "least pictures decoded by a viewer", least
  printf "%-44s %14d\n", "least channels a viewer got", chans
  printf "%-44s %14.6f\n", "recorder CPU s per viewer-second", cost
  if (cost > 0) printf "%-44s %14.1f\n", "viewers per core", 1 / cost
  printf "%-44s %14.0f\n", "lighttpd bytes/s sent", rrate
  printf "%-44s %14.6f\n", "lighttpd CPU s per client-second, same bytes", rcost
  if (cost > 0) printf "%-44s %14.2f\n", "recorder / lighttpd CPU per client", cost / rcost
  else { print "the viewers cost less than the noise of the idle recorder: no ratio"; exit 1 }
}'
