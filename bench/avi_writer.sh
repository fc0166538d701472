#!/usr/bin/env bash
# The AVI writer's appends of one H.264 channel against ffmpeg copying the
# same elementary stream into an AVI on the same file system; prints both in
# MB/s of stream and their ratio, with the load average. Both write 20
# minutes of stream (about 300 MB); ffmpeg's time for one group of the same
# stream, its start-up, is taken off its own. Both AVIs must hold every
# picture.
# Usage: bench/avi_writer.sh [build dir, default build-rel]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-rel}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DDVR_BENCH=ON >/dev/null
cmake --build "$build" --target avi_writer_bench >/dev/null
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fps=30 seconds=1200 gop=30

es="$dir/ch01.h264"
AVI_BENCH_DIR="$dir" AVI_BENCH_ES="$es" AVI_BENCH_SECONDS=$seconds "$build/bench/avi_writer_bench" --benchmark_format=csv >"$dir/ours.csv" 2>"$dir/ours.err" || true
ours=$(awk -F, '/BM_AviMoviH264/ { if ($6 == "") exit 1; print $6 / 1e6 }' "$dir/ours.csv") ||
  { echo "avi_writer_bench failed:" >&2; cat "$dir/ours.csv" "$dir/ours.err" >&2; exit 1; }
bytes=$(stat -c %s "$es")
ffmpeg -v error -y -f h264 -i "$es" -frames:v $gop -c copy "$dir/short.h264"

# Least seconds of three ffmpeg copies of an elementary stream into an AVI.
copy_s() {
  local best=1e9 s e
  for _ in 1 2 3; do
    s=$(date +%s.%N)
    ffmpeg -v error -y -fflags +genpts -r $fps -f h264 -i "$1" -c copy "$dir/ffmpeg.avi"
    e=$(date +%s.%N)
    best=$(awk -v a="$best" -v s="$s" -v e="$e" 'BEGIN { t = e - s; print (t < a) ? t : a }')
  done
  echo "$best"
}
start_s=$(copy_s "$dir/short.h264")
full_s=$(copy_s "$es")
got=$(ffprobe -v error -count_packets -select_streams v:0 -show_entries stream=nb_read_packets -of csv=p=0 "$dir/ffmpeg.avi")
if [ "$got" != $((fps * seconds)) ]; then
  echo "ffmpeg's AVI holds $got pictures of $((fps * seconds))" >&2; exit 1
fi
rate=$(awk -v b="$bytes" -v f="$full_s" -v s="$start_s" 'BEGIN { if (f <= s) exit 1; print b / 1e6 / (f - s) }') ||
  { echo "ffmpeg's run ($full_s s) is no longer than its start-up ($start_s s)" >&2; exit 1; }
ratio=$(awk -v a="$ours" -v b="$rate" 'BEGIN { printf "%.2f", a / b }')
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "AVI_OPT_MOVI: ${ours} MB/s  ffmpeg -c copy: ${rate} MB/s (start-up ${start_s} s of ${full_s} s left out)  ratio: ${ratio}"
