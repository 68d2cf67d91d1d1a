#!/bin/sh
# Builds the fuzzers (Clang, ASan, UBSan) and runs each on its seed corpus: the file
# table's, then the GCZ reader's, seeded with GCZ files the real dolphin-tool makes of
# the start of a sample disc.
#   sh scripts/fuzz.sh                      # about a minute each (CI)
#   sh scripts/fuzz.sh -runs=20000000       # any libFuzzer options instead
# New inputs collect in build/fuzz/corpus and build/fuzz/gcz-corpus; a finding is
# written as build/fuzz/crash-* and ends the run with a non-zero status.
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target file-table-fuzzer gcz-fuzzer make-fuzz-seeds make-sample-disc
build/fuzz/fuzz/make-fuzz-seeds build/fuzz/seeds
mkdir -p build/fuzz/corpus
[ $# -gt 0 ] || set -- -max_total_time=60
build/fuzz/fuzz/file-table-fuzzer -artifact_prefix=build/fuzz/ -print_final_stats=1 "$@" \
    build/fuzz/corpus build/fuzz/seeds

# GCZ seeds, as dolphin-tool writes them: the first 64 KiB of each sample disc in
# small blocks (mostly compressed), and the first 256 KiB in 64 KiB blocks (some
# stored as they are).
seeds=build/fuzz/gcz-seeds
if [ ! -d "$seeds" ]; then
    rm -rf "$seeds.partial"
    mkdir -p "$seeds.partial"
    for region in usa europe; do
        build/fuzz/tools/make-sample-disc --region "$region" "$seeds.partial/$region.full"
        for seed in 65536:4096 65536:16384 262144:65536; do
            length=${seed%:*}
            block=${seed#*:}
            head -c "$length" "$seeds.partial/$region.full" >"$seeds.partial/start.iso"
            /usr/games/dolphin-tool convert -u "$seeds.partial/dolphin" -i "$seeds.partial/start.iso" \
                -o "$seeds.partial/$region-$length-$block.gcz" -f gcz -b "$block" >/dev/null
        done
        rm "$seeds.partial/$region.full" "$seeds.partial/start.iso"
    done
    rm -rf "$seeds.partial/dolphin"
    mv "$seeds.partial" "$seeds"
fi
mkdir -p build/fuzz/gcz-corpus
build/fuzz/fuzz/gcz-fuzzer -artifact_prefix=build/fuzz/ -print_final_stats=1 "$@" build/fuzz/gcz-corpus "$seeds"
