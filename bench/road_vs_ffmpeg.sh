#!/usr/bin/env bash
# The record thread at the unit's own pace beside ffmpeg's segment muxer on
# the same load: 16 channels of CIF H.264 at 8 Mbit/s each, recorded by the
# road (record_road_bench, its real-pace case) and copied by ffmpeg -re from
# 16 live-paced inputs into MPEG-TS segments of the road's file size on the
# same file system. CPU per picture on both sides: the record thread's over
# its window, ffmpeg's user and system time over a long run less a 1-s run,
# so its start-up is left out. Every run follows the same idle gap as the
# road's rounds (DVR_BENCH_GAP_MS, 5000; see road_vs_dd.sh for why).
# Usage: bench/road_vs_ffmpeg.sh [build dir, default build] [seconds of stream, 20]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
secs=${2:-20}
gap_ms=${DVR_BENCH_GAP_MS:-5000}
channels=16 fps=30 bps=8000000
command -v ffmpeg >/dev/null || { echo "ffmpeg is missing" >&2; exit 1; }
cmake --build "$build" --target record_road_bench >/dev/null
dir=$(mktemp -d "${TMPDIR:-/tmp}/road_vs_ffmpeg.XXXXXX")
trap 'rm -rf "$dir"' EXIT
load0=$(cut -d' ' -f1-3 /proc/loadavg)

DVR_BENCH_GAP_MS=$gap_ms TMPDIR="$dir" "$build/bench/record_road_bench" \
  --benchmark_filter="BM_RecordRoad/ch:$channels/bps:$bps/real:1" --benchmark_format=json >"$dir/road.json" 2>/dev/null
read -r road_us road_pct road_user road_sys road_fps < <(python3 - "$dir/road.json" <<'PY'
import json, sys
b = json.load(open(sys.argv[1]))["benchmarks"][0]
if b.get("error_occurred"):
    sys.exit("road benchmark: " + b.get("error_message", "failed"))
print(*("%.2f" % b.get(k, -1) for k in ["us_cpu_per_frame", "rec_cpu_%", "us_user_per_frame",
                                         "us_sys_per_frame", "frames/s"]))
PY
)

# One channel's stream as the stand-in encoders make them: a key picture
# every second, no B pictures (a raw stream with them has no times to mux).
make_stream() {
  ffmpeg -nostdin -loglevel error -y -f lavfi -i "testsrc2=size=352x240:rate=$fps" -t "$1" -c:v libx264 \
    -preset veryfast -bf 0 -b:v "$bps" -minrate "$bps" -maxrate "$bps" -bufsize 1M -x264-params nal-hrd=cbr \
    -g "$fps" -f h264 "$2"
}
make_stream "$secs" "$dir/long.h264"
make_stream 1 "$dir/short.h264"

# CPU seconds of ffmpeg copying 16 paced copies of one stream into segments:
# "cpu_s user_s sys_s"; fails when the segments hold less than the inputs.
ffmpeg_run() {
  local in=$1 out=$dir/seg t args=() maps=()
  rm -rf "$out" && mkdir -p "$out"
  sleep "$(awk -v g="$gap_ms" 'BEGIN { print g / 1000 }')"
  for ((c = 0; c < channels; ++c)); do
    args+=(-re -f h264 -framerate "$fps" -i "$in")
    maps+=(-map "$c:v")
  done
  TIMEFORMAT='%U %S'
  t=$( { time ffmpeg -nostdin -loglevel error -y "${args[@]}" "${maps[@]}" -c copy -f segment \
           -segment_time "$(awk -v b="$bps" -v n="$channels" 'BEGIN { print 20e6 * 8 / (b * n) }')" \
           "$out/seg%05d.ts"; } 2>&1) || { echo "ffmpeg failed: $t" >&2; return 1; }
  local want=$(( $(stat -c %s "$in") * channels )) got
  got=$(du -cb "$out"/seg*.ts | tail -1 | cut -f1)
  [ "$got" -ge "$want" ] || { echo "ffmpeg wrote $got bytes of $want" >&2; return 1; }
  rm -rf "$out"
  awk -v t="$t" 'BEGIN { split(t, a, " "); printf "%.3f %.3f %.3f\n", a[1] + a[2], a[1], a[2] }'
}
# The least of three each: load only ever adds.
least() { sort -k1,1g | head -1; }
long=() short=()
for i in 1 2 3; do
  long+=("$(ffmpeg_run "$dir/long.h264")") || exit 1
  short+=("$(ffmpeg_run "$dir/short.h264")") || exit 1
done
read -r l_cpu l_user l_sys < <(printf '%s\n' "${long[@]}" | least)
read -r s_cpu s_user s_sys < <(printf '%s\n' "${short[@]}" | least)
pictures=$(( (secs - 1) * fps * channels ))

echo "load average: $load0 at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end"
awk -v ru="$road_us" -v rp="$road_pct" -v rus="$road_user" -v rsy="$road_sys" -v fps="$road_fps" \
    -v lc="$l_cpu" -v lu="$l_user" -v ls="$l_sys" -v sc="$s_cpu" -v su="$s_user" -v ss="$s_sys" \
    -v n="$pictures" -v f="$((fps * channels))" 'BEGIN {
  fu = 1e6 * (lc - sc) / n
  printf "record thread, %d channels at 8 Mbit/s: %.1f us CPU a picture (user %.1f, system %.1f), %.2f %% of a core at %.0f pictures/s\n", f / 30, ru, rus, rsy, rp, fps
  printf "ffmpeg -re -c copy -f segment, the same: %.1f us CPU a picture (user %.1f, system %.1f), %.2f %% of a core (start-up left out)\n", fu, 1e6 * (lu - su) / n, 1e6 * (ls - ss) / n, fu * f / 1e4
  printf "record thread over ffmpeg, per picture: %.2f\n", ru / fu }'
