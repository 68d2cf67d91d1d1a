#!/bin/sh
# Builds the fuzzers (Clang, ASan, UBSan) and runs each on its seed corpus: the file
# table on compact disc images, the GCZ, WIA and RVZ readers on files that the real
# dolphin-tool (and wit) write, then names as the window draws them.
#   sh scripts/fuzz.sh                      # about a minute each (CI)
#   sh scripts/fuzz.sh -runs=20000000       # any libFuzzer options instead
# New inputs collect in build/fuzz/corpus* and build/fuzz/name-corpus; a finding is
# written as build/fuzz/crash-* and ends the run with a non-zero status.
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target file-table-fuzzer gcz-fuzzer wia-fuzzer rvz-fuzzer name-text-fuzzer \
    make-fuzz-seeds make-sample-disc
build/fuzz/fuzz/make-fuzz-seeds build/fuzz/seeds

# Container seeds, made afresh from one small junk-padded disc.
S=build/fuzz/container-seeds
rm -rf "$S"
mkdir -p "$S/wia" "$S/rvz" "$S/user"
build/fuzz/fuzz/make-fuzz-seeds --container-source "$S/disc.iso"
convert() { # FORMAT METHOD LEVEL BLOCK NAME
    set -- "$@"
    level=""
    [ "$3" = "-" ] || level="-l $3"
    # shellcheck disable=SC2086
    /usr/games/dolphin-tool convert -u "$S/user" -i "$S/disc.iso" -o "$S/$1/$5" -f "$1" -c "$2" $level \
        -b "$4" </dev/null >/dev/null
}
convert rvz zstd 5 32768 zstd-32k.rvz
convert rvz zstd 19 131072 zstd-128k.rvz
convert rvz none - 32768 none-32k.rvz
convert rvz lzma 5 32768 lzma-32k.rvz
convert rvz lzma2 6 65536 lzma2-64k.rvz
convert wia none - 2097152 none.wia
convert wia lzma 5 2097152 lzma.wia
convert wia lzma2 6 2097152 lzma2.wia
wit copy -q --raw --wia=bzip2@1 "$S/disc.iso" "$S/wia/bzip2.wia" -o
wit copy -q --raw --wia=purge@1 "$S/disc.iso" "$S/wia/purge.wia" -o

mkdir -p build/fuzz/corpus build/fuzz/corpus-wia build/fuzz/corpus-rvz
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

for container in wia rvz; do
    build/fuzz/fuzz/$container-fuzzer -artifact_prefix=build/fuzz/ -print_final_stats=1 "$@" \
        build/fuzz/corpus-$container "$S/$container"
done

mkdir -p build/fuzz/name-corpus
build/fuzz/fuzz/name-text-fuzzer -artifact_prefix=build/fuzz/ -print_final_stats=1 "$@" build/fuzz/name-corpus
