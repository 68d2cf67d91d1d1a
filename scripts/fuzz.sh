#!/bin/sh
# Builds the file-table fuzzer (Clang, ASan, UBSan) and runs it on the seed corpus,
# then the name-text fuzzer (names drawn in the window, user-dirs.dirs texts).
#   sh scripts/fuzz.sh                      # about two minutes (CI)
#   sh scripts/fuzz.sh -runs=20000000       # any libFuzzer options instead
# New inputs collect in build/fuzz/corpus and build/fuzz/name-corpus; a finding is
# written as build/fuzz/crash-* and ends the run with a non-zero status.
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target file-table-fuzzer name-text-fuzzer make-fuzz-seeds
build/fuzz/fuzz/make-fuzz-seeds build/fuzz/seeds
mkdir -p build/fuzz/corpus
[ $# -gt 0 ] || set -- -max_total_time=60
build/fuzz/fuzz/file-table-fuzzer -artifact_prefix=build/fuzz/ -print_final_stats=1 "$@" \
    build/fuzz/corpus build/fuzz/seeds
mkdir -p build/fuzz/name-corpus
build/fuzz/fuzz/name-text-fuzzer -artifact_prefix=build/fuzz/ -print_final_stats=1 "$@" build/fuzz/name-corpus
