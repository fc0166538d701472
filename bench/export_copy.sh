#!/usr/bin/env bash
# The export's copy of a 1 GiB tree onto a loop-mounted ext2 image against
# cp -r of the same tree in the same run; prints both in MB/s and their
# ratio, and fails when the copy is below 0.8 of cp.
# Usage: bench/export_copy.sh [build dir, default build-rel]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-rel}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DDVR_BENCH=ON >/dev/null
cmake --build "$build" --target export_copy_bench >/dev/null
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

out=$(EXPORT_COPY_DIR="$dir" "$build/bench/export_copy_bench" --benchmark_format=csv 2>/dev/null)
ours=$(awk -F, '/BM_ExpCopyDir/ { print $6 / 1e6 }' <<<"$out")
cp=$(awk -F, '/BM_CpR/ { print $6 / 1e6 }' <<<"$out")
if [ -z "$ours" ] || [ -z "$cp" ]; then
  echo "export_copy_bench gave no figures (loop mounts not permitted?)"
  exit 1
fi
ratio=$(awk -v a="$ours" -v b="$cp" 'BEGIN { printf "%.2f", a / b }')
echo "EXP_CopyDir: ${ours} MB/s  cp -r: ${cp} MB/s  ratio: ${ratio}"
awk -v r="$ratio" 'BEGIN { exit (r >= 0.8) ? 0 : 1 }'
