#!/usr/bin/env bash
# The road benchmark beside dd on the same file system, in the same minutes,
# so its figures can be checked with a tool everyone already trusts: dd
# writes the road's window volume from /dev/zero in 1 MiB blocks, into the
# page cache and with conv=fdatasync, three times each after the same idle
# gap. Prints the road's rates and ratios, dd's median rates, the road over
# dd, and CPU seconds per GB on both sides.
# Usage: bench/road_vs_dd.sh [build dir, default build] [benchmark filter]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
filter=${2:-'BM_RecordRoad/ch:16/bps:0/real:0'}
gap_ms=${DVR_BENCH_GAP_MS:-2000}
cmake --build "$build" --target record_road_bench >/dev/null
dir=$(mktemp -d "${TMPDIR:-/tmp}/road_vs_dd.XXXXXX")
trap 'rm -rf "$dir"' EXIT
fs=$(df -PT "$dir" | awk 'NR == 2 { print $2 " on " $7 }')

TMPDIR="$dir" "$build/bench/record_road_bench" --benchmark_filter="$filter" \
  --benchmark_format=json >"$dir/road.json" 2>/dev/null
read -r name road_mbs mb vs vs_lo vs_hi vss vss_lo vss_hi vsc vsc_lo vsc_hi cpu_gb < <(python3 - "$dir/road.json" <<'PY'
import json, sys
b = json.load(open(sys.argv[1]))["benchmarks"][0]
if b.get("error_occurred"):
    sys.exit("road benchmark: " + b.get("error_message", "failed"))
keys = ["MB/s", "window_MB", "vs_plain_1mib", "vs_plain_1mib_lo", "vs_plain_1mib_hi",
        "vs_plain_1mib_synced", "vs_plain_1mib_synced_lo", "vs_plain_1mib_synced_hi",
        "vs_plain_1mib_cpu", "vs_plain_1mib_cpu_lo", "vs_plain_1mib_cpu_hi", "rec_cpu_s_per_GB"]
print(b["name"], *("%.3f" % b[k] for k in keys))
PY
)

count=$(awk -v mb="$mb" 'BEGIN { printf "%d", mb * 1e6 / 1048576 + 1 }')
# One dd run: "MB/s cpu_s_per_GB" of count MiB.
dd_run() {
  local out=$dir/dd.img t
  sleep "$(awk -v g="$gap_ms" 'BEGIN { print g / 1000 }')"  # the road's idle gap
  TIMEFORMAT='%R %U %S'
  t=$( { time dd if=/dev/zero of="$out" bs=1M count="$count" "$@" status=none; } 2>&1)
  [ "$(stat -c %s "$out")" -eq $((count * 1048576)) ] || { echo "dd wrote $(stat -c %s "$out") bytes of $((count * 1048576))" >&2; return 1; }
  rm -f "$out"
  awk -v t="$t" -v n="$count" 'BEGIN { split(t, a, " "); gb = n * 1048576 / 1e9;
    printf "%.1f %.3f\n", gb * 1000 / a[1], (a[2] + a[3]) / gb }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
cache=() synced=()
for i in 1 2 3; do
  cache+=("$(dd_run)") || exit 1
  synced+=("$(dd_run conv=fdatasync)") || exit 1
done
dd_mbs=$(printf '%s\n' "${cache[@]}" | awk '{ print $1 }' | median)
dd_cpu=$(printf '%s\n' "${cache[@]}" | awk '{ print $2 }' | median)
dds_mbs=$(printf '%s\n' "${synced[@]}" | awk '{ print $1 }' | median)

echo "file system: $fs; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "$name: ${road_mbs} MB/s over ${mb} MB windows"
echo "  vs_plain_1mib ${vs} [${vs_lo}..${vs_hi}]  vs_plain_1mib_synced ${vss} [${vss_lo}..${vss_hi}]  vs_plain_1mib_cpu ${vsc} [${vsc_lo}..${vsc_hi}]"
echo "dd bs=1M count=${count}: page cache ${dd_mbs} MB/s, conv=fdatasync ${dds_mbs} MB/s (medians of 3)"
awk -v r="$road_mbs" -v d="$dd_mbs" -v rc="$cpu_gb" -v dc="$dd_cpu" 'BEGIN {
  printf "road over dd (page cache): %.2f; CPU s per GB: record thread %.3f, dd %.3f, record thread over dd %.2f\n", r / d, rc, dc, rc / dc }'
