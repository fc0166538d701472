#!/usr/bin/env bash
# The AVI writer's appends of one H.264 channel against ffmpeg copying the
# same elementary stream into an AVI on the same file system; prints both in
# MB/s of stream and their ratio.
# Usage: bench/avi_writer.sh [build dir, default build-rel]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-rel}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DDVR_BENCH=ON >/dev/null
cmake --build "$build" --target avi_writer_bench >/dev/null
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

es="$dir/ch01.h264"
ours=$(AVI_BENCH_DIR="$dir" AVI_BENCH_ES="$es" "$build/bench/avi_writer_bench" --benchmark_format=csv 2>/dev/null |
  awk -F, '/BM_AviMoviH264/ { print $6 / 1e6 }')
bytes=$(stat -c %s "$es")
best=0
for i in 1 2 3; do
  start=$(date +%s.%N)
  ffmpeg -v error -y -fflags +genpts -r 30 -f h264 -i "$es" -c copy "$dir/ffmpeg.avi"
  end=$(date +%s.%N)
  rate=$(awk -v b="$bytes" -v s="$start" -v e="$end" 'BEGIN { print b / 1e6 / (e - s) }')
  best=$(awk -v a="$best" -v b="$rate" 'BEGIN { print (b > a) ? b : a }')
done
ratio=$(awk -v a="$ours" -v b="$best" 'BEGIN { printf "%.2f", a / b }')
echo "AVI_OPT_MOVI: ${ours} MB/s  ffmpeg -c copy: ${best} MB/s  ratio: ${ratio}"
