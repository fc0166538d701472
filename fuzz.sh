#!/usr/bin/env bash
# Builds the whole tree with clang in build-clang/ (warnings are errors), the
# fuzz targets linked with libFuzzer (AddressSanitizer and
# UndefinedBehaviorSanitizer), and runs the fuzz targets:
#   ./fuzz.sh [target|all] [seconds]      default: all targets, 60 s each
# With one target only that target is built. FUZZ_JOBS=n runs n targets at
# once; FUZZ_OPT sets the optimisation level (default -O1; CI's brief runs
# build at -O0, which compiles a quarter faster); BUILD_JOBS the build's
# parallel jobs (default: every core). Each target starts from its seeds in
# fuzz/corpus/<target>/ and keeps what it finds in build-clang/corpus/<target>/;
# an input that fails is saved under fuzz/crashes/<target>/, where the
# replay tests (ctest -L fuzz) pick it up.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
dvr_ensure_packages clang-14 libclang-rt-14-dev

which=${1:-all}
seconds=${2:-60}
jobs=${FUZZ_JOBS:-1}
opt=${FUZZ_OPT:--O1}
case $opt in -O[0-3s]) ;; *) echo "FUZZ_OPT must be -O0..-O3 or -Os, not: $opt" >&2; exit 2 ;; esac
build=build-clang
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -gline-tables-only"

targets=$(sed -n '/^set(DVR_FUZZ_TARGETS/,/)/p' fuzz/CMakeLists.txt | tr -d '()' | tr ' ' '\n' |
          grep -v -e '^set' -e '^DVR_FUZZ_TARGETS' -e '^$')
if [ "$which" != all ]; then
  if ! grep -qx "$which" <<<"$targets"; then
    echo "unknown target: $which (targets: $(echo $targets))" >&2
    exit 2
  fi
  targets=$which
fi

# The tests and benchmarks link the program as one shared library, as in
# the sanitized build: one link of the program instead of one per test.
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  "-DCMAKE_C_FLAGS_RELEASE=$opt" "-DCMAKE_CXX_FLAGS_RELEASE=$opt" \
  "-DCMAKE_C_FLAGS=$flags" "-DCMAKE_CXX_FLAGS=$flags" \
  -DDVR_SANITIZE=OFF -DDVR_SHARED_TESTS=ON -DDVR_TESTS=ON -DDVR_BENCH=ON -DDVR_FUZZ_ENGINE=ON -DDVR_WERROR=ON >/dev/null
if [ "$which" = all ]; then
  # Everything: the product, its tools, tests and benchmarks must build
  # with clang too, with no warning.
  cmake --build "$build" -j "${BUILD_JOBS:-$(nproc)}"
else
  cmake --build "$build" -j "${BUILD_JOBS:-$(nproc)}" --target "fuzz_$which"
fi

# The targets lay out files per input: memory-backed temp folders run them
# several times faster than the disk.
if [ -z "${TMPDIR:-}" ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

run_one() {
  local t=$1
  local work="$build/corpus/$t" crashes="fuzz/crashes/$t" log="$build/logs/$t.log"
  mkdir -p "$work" "$crashes" "$build/logs"
  local rc=0
  "$build/fuzz/fuzz_$t" "$work" "fuzz/corpus/$t" -max_total_time="$seconds" -timeout=25 -report_slow_units=20 \
    -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$crashes/" >"$log" 2>&1 || rc=$?
  rmdir "$crashes" 2>/dev/null || true
  echo "$rc" >"$build/logs/$t.rc"
}

running=0
for t in $targets; do
  echo "fuzzing $t for $seconds s"
  run_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

failed=0
printf '%-18s %12s %10s %8s %8s  %s\n' target executions exec/s cov ft result
for t in $targets; do
  log="$build/logs/$t.log"
  # A target that fails on a seed prints no coverage lines: the row still shows.
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  cov=$( (grep -o 'cov: [0-9]*' "$log" || true) | tail -1 | cut -d' ' -f2)
  ft=$( (grep -o 'ft: [0-9]*' "$log" || true) | tail -1 | cut -d' ' -f2)
  rc=$(cat "$build/logs/$t.rc")
  result=ok
  if [ "$rc" != 0 ]; then
    failed=1
    art=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -1)
    why=$(grep -m1 -o -e 'ERROR: [A-Za-z]*Sanitizer: [A-Za-z-]*' -e 'runtime error: .*' -e 'ERROR: libFuzzer: [a-z-]*' "$log" || true)
    result="FAILED ($why) input: ${art:-none}, log: $log"
  fi
  printf '%-18s %12s %10s %8s %8s  %s\n' "$t" "${execs:--}" "${rate:--}" "${cov:--}" "${ft:--}" "$result"
done
exit $failed
