#!/usr/bin/env bash
# dump_zero_device on a 1 GiB stand-in image against dd writing the same
# number of zeros into an image file; prints both in MB/s and their ratio,
# and fails when the fill is below 0.8 of dd.
# Usage: bench/zero_fill.sh [build dir, default build-rel]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-rel}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DDVR_BENCH=ON >/dev/null
cmake --build "$build" --target zero_fill_bench >/dev/null
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

ours=$(ZERO_FILL_DIR="$dir" "$build/bench/zero_fill_bench" --benchmark_format=csv 2>/dev/null |
  awk -F, '/BM_DumpZeroDevice/ { print $6 / 1e6 }')
img="$dir/dd.img"
truncate -s 1G "$img"
best=0
for i in 1 2 3; do
  start=$(date +%s.%N)
  dd if=/dev/zero of="$img" bs=1M count=1024 conv=notrunc status=none
  sync -f "$img"  # the fill flushes its whole file system too
  end=$(date +%s.%N)
  rate=$(awk -v s="$start" -v e="$end" 'BEGIN { print 1073.741824 / (e - s) }')
  best=$(awk -v a="$best" -v b="$rate" 'BEGIN { print (b > a) ? b : a }')
done
ratio=$(awk -v a="$ours" -v b="$best" 'BEGIN { printf "%.2f", a / b }')
echo "dump_zero_device: ${ours} MB/s  dd: ${best} MB/s  ratio: ${ratio}"
awk -v r="$ratio" 'BEGIN { exit (r >= 0.8) ? 0 : 1 }'
