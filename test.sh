#!/usr/bin/env bash
# Builds with AddressSanitizer and UndefinedBehaviorSanitizer in build/ (the benchmarks too) and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
# The suite makes loop devices, mounts and network namespaces and installs
# packages: as another user half of it would skip and still count as passed.
if [ "$(id -u)" -ne 0 ]; then
  echo "test.sh: run the tests as root (they need loop devices, mounts and network namespaces)" >&2
  exit 1
fi
. scripts/deps.sh
dvr_ensure_packages

jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDVR_SANITIZE=ON -DDVR_BENCH=ON  # benchmarks build, not run
cmake --build build -j "$jobs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Half the suite's time is tests waiting on peers and on the recorder, so a
# machine with few cores still runs four at once.
ctest --test-dir build --output-on-failure -j "$(( jobs < 4 ? 4 : jobs ))" "$@"
