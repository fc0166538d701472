#!/usr/bin/env bash
# 16 IP-camera channels (the most a unit has) pulling GStreamer's RTSP camera (x264, 640x480,
# 25 fps, RTP over UDP) for a fixed time on loopback: the recorder's CPU
# seconds and the frames it dropped (receive-buffer overruns and a full
# IP-camera ring, from its log), then the same streams pulled by
# "ffmpeg -i rtsp://... -c copy -f null -", whose CPU seconds over as long a
# window, taken once each has started and received its first pictures, are
# the reference. Fails when the recorder stored fewer than 90 % of the
# pictures the camera sent in its window, or an ffmpeg received none.
# Usage: bench/ipcam_pull.sh [build dir, default build] [seconds, default 60]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
secs=${2:-60}
streams=16  # the most channels a unit has
cmake --build "$build" --target dvr board-prepare >/dev/null
dir=$(mktemp -d "${TMPDIR:-/tmp}/ipcam_pull_bench.XXXXXX")
pids=()
cleanup() {
  [ -n "${KEEP:-}" ] && cp "$dir/dvr.log" "$KEEP" 2>/dev/null
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT

ticks=$(getconf CLK_TCK)
settle=5  # seconds each ffmpeg gets to start before its window
fps=25
cpu() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

port=$(free_port)
/usr/bin/python3 tests/ipcam/fixtures/rtsp_camera.py "$port" - - mp 640x480 25 1 >"$dir/camera.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 300); do grep -q ready "$dir/camera.log" 2>/dev/null && break; sleep 0.1; done

root=$dir/root
"$build/board-prepare" "$root" --web-port 0 >"$dir/prepare.log"
echo "console=ttyS0 nvr=$streams" >"$root/proc/cmdline"
# Every channel a Pixord camera (model 5) with H.264 over UDP at the camera.
python3 - "$root/mtd0/config_data.rtsp" "$port" "$streams" <<'PY'
import struct, sys
path, port, n = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
flags = (5 << 24) | (2 << 18) | 1
rec = b"127.0.0.1".ljust(32, b"\0") + bytes(32) + bytes(32) + struct.pack(">IHH", flags, 80, port)
assert len(rec) == 104
with open(path, "wb") as f:
    for ch in range(32):
        f.write(rec if ch < n else bytes(104))
PY
DVR_ROOT=$root HOME=$dir "$build/dvr" --guioff >"$dir/dvr.log" 2>&1 &
dvr=$!
pids+=($dvr)
for _ in $(seq 1 1200); do grep -q "ch$(printf %02d $((streams - 1))) (width, height" "$dir/dvr.log" 2>/dev/null && break; sleep 0.1; done
kill -0 "$dvr" 2>/dev/null || { echo "the recorder ended:" >&2; tail -20 "$dir/dvr.log" >&2; exit 1; }
# Pictures stored on the stand-in disks so far.
stored() {
  python3 - "$root/board/disks" <<'PY'
import glob, os, struct, sys
n = 0
for path in glob.glob(os.path.join(sys.argv[1], "*", "**", "INDEX", "**", "*"), recursive=True):
    if not os.path.isfile(path):
        continue
    data = open(path, "rb").read()
    for off in range(0, len(data) - 255, 256):
        rec_time, _, video = struct.unpack_from(">III", data, off)
        if rec_time and video:
            n += 1
print(n)
PY
}
s0=$(stored)
c0=$(cpu "$dvr")
sleep "$secs"
used=$(( $(cpu "$dvr") - c0 ))
# What a record pass still holds lands within a few seconds.
sleep 3
pictures=$(( $(stored) - s0 ))
dropped=$(grep -c -e "overruns the receive buffer" -e "IPcamBuf Full" "$dir/dvr.log" || true)
receiving=$( (grep -o "ch[0-9]* (width, height" "$dir/dvr.log" || true) | sort -u | wc -l)
kill "$dvr"; wait "$dvr" 2>/dev/null || true

fpids=()
for k in $(seq 1 $streams); do
  timeout "$((secs + settle + 2))" ffmpeg -nostdin -loglevel error -progress "$dir/progress$k.txt" \
    -rtsp_transport udp -i "rtsp://127.0.0.1:$port/mp" -c copy -f null - >"$dir/ffmpeg$k.log" 2>&1 &
  fpids+=($!)
done
# Every ffmpeg's CPU over the recorder's window length, its start-up left out.
sleep "$settle"
cpus() {
  local p c sum=0
  for p in "${fpids[@]}"; do
    c=$(pgrep -P "$p" ffmpeg | head -1)
    [ -n "$c" ] && sum=$((sum + $(cpu "$c")))
  done
  echo "$sum"
}
r0=$(cpus)
sleep "$secs"
ref=$(( $(cpus) - r0 ))
for p in "${fpids[@]}"; do wait "$p" 2>/dev/null || true; done
starved=0
for k in $(seq 1 $streams); do
  f=$( (grep -o '^frame=[0-9]*' "$dir/progress$k.txt" 2>/dev/null || echo frame=0) | tail -1 | cut -d= -f2)
  [ "$f" -gt 0 ] || starved=$((starved + 1))
done

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
awk -v u="$used" -v r="$ref" -v t="$ticks" -v s="$secs" -v d="$dropped" -v n="$streams" -v g="$receiving" \
  -v p="$pictures" -v f="$fps" 'BEGIN {
  printf "recorder: %.2f CPU s for %d streams (%d receiving) in %d s, %d pictures stored of %d sent, %d frames dropped\n", u / t, n, g, s, p, n * f * s, d
  printf "ffmpeg -c copy: %.2f CPU s for the same streams over as long\n", r / t
  if (r > 0) printf "ratio recorder/ffmpeg: %.2f\n", u / r
}'
if [ "$receiving" -lt "$streams" ] || [ "$pictures" -lt $((streams * fps * secs * 9 / 10)) ]; then
  echo "the recorder stored too few pictures" >&2; exit 1
fi
if [ "$starved" -gt 0 ] || [ "$ref" -le 0 ]; then
  echo "$starved of the ffmpeg pulls received no pictures" >&2; exit 1
fi
