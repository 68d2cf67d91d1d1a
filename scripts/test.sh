#!/bin/sh
# Builds and runs the whole test suite: scripts/test.sh [dev|asan|clang]
set -eu
cd "$(dirname "$0")/.."
preset="${1:-dev}"
sh scripts/install-deps.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
ctest --preset "$preset" --parallel 2
