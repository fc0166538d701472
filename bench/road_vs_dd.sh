#!/usr/bin/env bash
# The road benchmark beside dd on the same file system, in the same minutes,
# so its figures can be checked with a tool everyone already trusts: dd
# writes the road's window volume from /dev/zero in 1 MiB blocks, into the
# page cache and with conv=fdatasync. Prints the road's rates and ratios,
# dd's rates, the road over dd, and CPU seconds per GB on both sides with
# their user and system parts.
#
# CPU per byte compares each side's least over its runs (load only ever adds),
# every run after the same idle gap as the road's rounds (DVR_BENCH_GAP_MS,
# 5000): on a virtual machine that hands free memory back to its host, a
# page-cache write into memory freed less than about 2 s before costs a
# twentieth of one into memory handed back, and the road's window always
# writes into the latter. dd into just-freed memory is printed beside it, to
# show how much of each side is that memory rather than the writer.
# Usage: bench/road_vs_dd.sh [build dir, default build] [benchmark filter]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
filter=${2:-'BM_RecordRoad/ch:16/bps:0/real:0'}
gap_ms=${DVR_BENCH_GAP_MS:-5000}
dd_runs=${DVR_BENCH_DD_RUNS:-5}
cmake --build "$build" --target record_road_bench >/dev/null
dir=$(mktemp -d "${TMPDIR:-/tmp}/road_vs_dd.XXXXXX")
trap 'rm -rf "$dir"' EXIT
fs=$(df -PT "$dir" | awk 'NR == 2 { print $2 " on " $7 }')
load0=$(cut -d' ' -f1-3 /proc/loadavg)

DVR_BENCH_GAP_MS=$gap_ms TMPDIR="$dir" "$build/bench/record_road_bench" --benchmark_filter="$filter" \
  --benchmark_format=json >"$dir/road.json" 2>/dev/null
read -r name road_mbs mb vs vs_lo vs_hi vss vss_lo vss_hi cpu_gb user_gb sys_gb plain_gb plain_sys < <(python3 - "$dir/road.json" <<'PY'
import json, sys
b = json.load(open(sys.argv[1]))["benchmarks"][0]
if b.get("error_occurred"):
    sys.exit("road benchmark: " + b.get("error_message", "failed"))
keys = ["MB/s", "window_MB", "vs_plain_1mib", "vs_plain_1mib_lo", "vs_plain_1mib_hi",
        "vs_plain_1mib_synced", "vs_plain_1mib_synced_lo", "vs_plain_1mib_synced_hi",
        "rec_cpu_s_per_GB_least", "rec_user_s_per_GB_least", "rec_sys_s_per_GB_least",
        "plain_cpu_s_per_GB", "plain_sys_s_per_GB"]
print(b["name"], *("%.3f" % b.get(k, -1) for k in keys))
PY
)

count=$(awk -v mb="$mb" 'BEGIN { printf "%d", mb * 1e6 / 1048576 + 1 }')
out=$dir/dd.img
# One dd run of count MiB, after gap_ms or none: "MB/s cpu_s_per_GB user_s_per_GB sys_s_per_GB".
dd_run() {
  local gap=$1 t
  shift
  sleep "$(awk -v g="$gap" 'BEGIN { print g / 1000 }')"
  TIMEFORMAT='%R %U %S'
  t=$( { time dd if=/dev/zero of="$out" bs=1M count="$count" "$@" status=none; } 2>&1)
  [ "$(stat -c %s "$out")" -eq $((count * 1048576)) ] || { echo "dd wrote $(stat -c %s "$out") bytes of $((count * 1048576))" >&2; return 1; }
  rm -f "$out"
  awk -v t="$t" -v n="$count" 'BEGIN { split(t, a, " "); gb = n * 1048576 / 1e9;
    printf "%.1f %.3f %.3f %.3f\n", gb * 1000 / a[1], (a[2] + a[3]) / gb, a[2] / gb, a[3] / gb }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
least_cpu() { sort -k2,2g | head -1; }
cache=() synced=() warm=()
for ((i = 0; i < dd_runs; ++i)); do
  cache+=("$(dd_run "$gap_ms")") || exit 1
  if [ "$i" -lt 3 ]; then
    warm+=("$(dd_run 0)") || exit 1  # straight after: into the memory the run above freed
    synced+=("$(dd_run "$gap_ms" conv=fdatasync)") || exit 1
  fi
done
dd_mbs=$(printf '%s\n' "${cache[@]}" | awk '{ print $1 }' | median)
read -r _ dd_cpu dd_user dd_sys < <(printf '%s\n' "${cache[@]}" | least_cpu)
read -r _ warm_cpu _ _ < <(printf '%s\n' "${warm[@]}" | least_cpu)
dds_mbs=$(printf '%s\n' "${synced[@]}" | awk '{ print $1 }' | median)

echo "file system: $fs; load average: $load0 at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end"
echo "$name: ${road_mbs} MB/s over ${mb} MB windows"
echo "  vs_plain_1mib ${vs} [${vs_lo}..${vs_hi}]  vs_plain_1mib_synced ${vss} [${vss_lo}..${vss_hi}]"
echo "dd bs=1M count=${count}: page cache ${dd_mbs} MB/s (median of ${dd_runs}), conv=fdatasync ${dds_mbs} MB/s (median of 3)"
awk -v r="$road_mbs" -v d="$dd_mbs" -v rc="$cpu_gb" -v ru="$user_gb" -v rs="$sys_gb" -v dc="$dd_cpu" \
    -v du="$dd_user" -v ds="$dd_sys" -v w="$warm_cpu" -v n="$dd_runs" -v p="$plain_gb" -v ps="$plain_sys" 'BEGIN {
  printf "road over dd (page cache): %.2f\n", r / d
  printf "CPU s per GB, least over the runs: record thread %.3f (user %.3f, system %.3f), dd %.3f (user %.3f, system %.3f of %d)\n", rc, ru, rs, dc, du, ds, n
  printf "record thread over dd: %.2f; dd into just-freed memory: %.3f\n", rc / dc, w
  printf "the bench'"'"'s own 1 MiB writer between the road'"'"'s rounds: %.3f (system %.3f), record thread over it %.2f\n", p, ps, rc / p }'
