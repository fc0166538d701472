#!/usr/bin/env bash
# The RTSP server serving many viewers, in a network namespace of its own
# (port 554 is fixed): fed at 25 fps with a 4 Mbit/s H.264 stream, it serves
# 1, 8 and 32 "ffmpeg -rtsp_transport tcp -i ... -c copy -f null -" clients
# for the given seconds. For each count it reports the server's CPU seconds
# per client-second and the bytes per second on loopback, each beside a
# plain TCP sender writing the same interleaved RTP bytes to as many
# connections in the same run, and their ratios (clients served per core is
# 1 / CPU seconds per client-second).
# Usage: bench/rtsp_serve.sh [build dir, default build] [seconds, default 30] [client counts, default "1 8 32"]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
secs=${2:-30}
counts=${3:-1 8 32}
if [ -z "${RTSP_SERVE_NETNS:-}" ]; then
  cmake --build "$build" --target rtsp_bench_server >/dev/null
  exec unshare -n env RTSP_SERVE_NETNS=1 DVR_TEST_NETNS=1 "$0" "$build" "$secs" "$counts"
fi
ip link set lo up
bin=$build/bench/rtsp_bench_server
dir=$(mktemp -d "${TMPDIR:-/tmp}/rtsp_serve_bench.XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT

ffmpeg -v error -f lavfi -i testsrc2=size=1280x720:rate=25 -t 20 -c:v libx264 -preset veryfast \
  -b:v 4M -maxrate 4M -bufsize 4M -g 50 -x264-params aud=1 -f h264 "$dir/s.h264"

lo_bytes() { awk -F'[: ]+' '$2 == "lo" { print $11 }' /proc/net/dev; }
wait_line() {  # file pattern
  for _ in $(seq 1 400); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.05; done
  echo "no '$2' in $1" >&2
  return 1
}

# Runs one sender with n clients for secs; prints "cpu_s bytes".
run() {  # kind n
  local kind=$1 n=$2 port=8554 log=$dir/$1.$2.log
  rm -f "$dir/in"
  mkfifo "$dir/in"
  if [ "$kind" = serve ]; then
    "$bin" serve "$dir/s.h264" <"$dir/in" >"$log" 2>&1 &
  else
    "$bin" plain "$dir/s.h264" "$port" "$n" <"$dir/in" >"$log" 2>&1 &
  fi
  local server=$!
  pids+=("$server")
  exec 3>"$dir/in"
  wait_line "$log" '^ready'
  local before clients=()
  before=$(lo_bytes)
  for _ in $(seq 1 "$n"); do
    if [ "$kind" = serve ]; then
      timeout "$secs" ffmpeg -nostdin -v quiet -rtsp_transport tcp -i rtsp://user:pass@127.0.0.1/video.ch1 \
        -c copy -f null - &
    else
      timeout "$secs" socat -u TCP:127.0.0.1:$port STDOUT >/dev/null &
    fi
    clients+=($!)
  done
  wait "${clients[@]}" 2>/dev/null || true
  local after
  after=$(lo_bytes)
  exec 3>&-
  wait "$server" || true
  wait_line "$log" '^cpu_s='
  echo "$(sed -n 's/^cpu_s=//p' "$log") $((after - before))"
}

printf '%8s %22s %22s %8s %14s %14s %8s\n' clients "server cpu/client-s" "plain cpu/client-s" ratio \
  "server B/s" "plain B/s" ratio
for n in $counts; do
  read -r scpu sbytes < <(run serve "$n")
  read -r pcpu pbytes < <(run plain "$n")
  awk -v n="$n" -v t="$secs" -v sc="$scpu" -v sb="$sbytes" -v pc="$pcpu" -v pb="$pbytes" 'BEGIN {
    s = sc / (n * t); p = pc / (n * t)
    printf "%8d %22.5f %22.5f %8.2f %14.0f %14.0f %8.2f\n", n, s, p, (p > 0 ? s / p : 0), sb / t, pb / t,
           (pb > 0 ? sb / pb : 0)
  }'
done
