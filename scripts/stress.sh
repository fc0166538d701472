#!/usr/bin/env bash
# Runs the suite on a loaded machine, where races and waits on time show:
# a busy loop on every core and a writer to the build's file system run
# beside `ctest -j$(nproc) --repeat until-fail:N`.
#   scripts/stress.sh [repeats] [ctest arguments...]   (default 3 repeats)
# Builds with ./test.sh's build first when build/ has none. Not run by CI:
# a pass takes several times the suite's time.
set -euo pipefail
cd "$(dirname "$0")/.."
repeats=${1:-3}
shift || true
[ -f build/CTestTestfile.cmake ] || ./test.sh -N >/dev/null

cores=$(nproc)
load_pids=()
stop_load() {
  for p in "${load_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -f build/stress.fill
}
trap stop_load EXIT

for _ in $(seq "$cores"); do
  ( while :; do :; done ) &
  load_pids+=($!)
done
# Page-cache pressure and write-back on the tests' own file system.
( while :; do dd if=/dev/zero of=build/stress.fill bs=1M count=1024 conv=fdatasync status=none; done ) &
load_pids+=($!)

# Bounds on waits are safety nets: stretch them (and ctest's time-outs) by the
# load this script adds, so only a hang or a race fails.
export DVR_TEST_SLOWDOWN=${DVR_TEST_SLOWDOWN:-4}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
start=$(date +%s)
set +e
ctest --test-dir build --output-on-failure -j "$cores" --repeat "until-fail:$repeats" "$@"
rc=$?
set -e
echo "stress: ctest exit $rc after $(( $(date +%s) - start )) s, $repeats repeats, slowdown $DVR_TEST_SLOWDOWN, load $(cut -d' ' -f1-3 /proc/loadavg)"
exit $rc
