#!/usr/bin/env bash
# Rewrites fuzz/corpus/ from fuzz-make-seeds (built by the normal build in
# build/, or the folder given).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cmake --build "$build" --target fuzz-make-seeds
"$build/fuzz/fuzz-make-seeds" fuzz/corpus
