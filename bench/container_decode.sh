#!/bin/sh
# Decoding throughput of the launcher's WIA/RVZ reader on the full-size sample disc:
# RVZ Zstandard (level 5, 128 KiB groups, the common choice) and WIA LZMA2 (level 6,
# 2 MiB), each read from start to end in 1 MiB pieces, hot cache, beside `cat` of the
# ISO as the floor. Prints MB/s of plain disc, the cores used (processor time over
# wall time) and the peak memory of each. The sample disc's movies are random bytes,
# which both store nearly as they are; so the same two are also timed on a 512 MiB
# image of text (the base64 form of the disc's first 384 MiB), where the
# decompressors do the work.
#
# Usage: sh bench/container_decode.sh [IMAGE]
# Without IMAGE it makes build/release/bench-data/full-usa.iso once; the containers
# are made beside it once (dolphin-tool, a few minutes). ROUNDS (default 5) sets the
# rounds; each figure is the best of its rounds.
set -eu
cd "$(dirname "$0")/.."

rounds="${ROUNDS:-5}"
build=build/release

sh scripts/install-deps.sh
. bench/common.sh
build_targets "$build" gravik-decode-container make-sample-disc
image=$(full_size_disc "$build" "${1:-}")
size=$(stat -c %s "$image")
data=$(dirname "$image")
user="$data/dolphin-user"

# container NAME FORMAT METHOD LEVEL BLOCK: converts once, prints the path.
container() {
    out="$data/$(basename "$image" .iso).$1"
    if [ ! -f "$out" ]; then
        echo "Making $out" >&2
        /usr/games/dolphin-tool convert -u "$user" -i "$image" -o "$out.part" -f "$2" -c "$3" -l "$4" -b "$5" \
            </dev/null >/dev/null
        mv "$out.part" "$out"
    fi
    echo "$out"
}
rvz=$(container zstd5-128k.rvz rvz zstd 5 131072)
wia=$(container lzma2-6-2m.wia wia lzma2 6 2097152)
full_image="$image"
text="$data/text-512m.iso"
if [ ! -f "$text" ] || [ "$(stat -c %s "$text")" != 536870912 ]; then
    head -c 402653184 "$image" | base64 -w 76 | head -c 536870912 >"$text"
fi
image="$text"
text_rvz=$(container zstd5-128k.rvz rvz zstd 5 131072)
text_wia=$(container lzma2-6-2m.wia wia lzma2 6 2097152)
image="$full_image"
text_size=$(stat -c %s "$text")

results=$(mktemp)
trap 'rm -f "$results" "$results.out"' EXIT
echo "Load average before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
cat "$image" "$rvz" "$wia" "$text" "$text_rvz" "$text_wia" >/dev/null
round=0
while [ "$round" -lt "$rounds" ]; do
    timed cat cat "$image"
    timed rvz "$build/bench/gravik-decode-container" "$rvz"
    timed wia "$build/bench/gravik-decode-container" "$wia"
    timed text-rvz "$build/bench/gravik-decode-container" "$text_rvz"
    timed text-wia "$build/bench/gravik-decode-container" "$text_wia"
    round=$((round + 1))
done
"$build/bench/gravik-decode-container" "$rvz"
echo "Plain disc of $size bytes; best of $rounds rounds; files: RVZ $(stat -c %s "$rvz"), WIA $(stat -c %s "$wia") bytes"
best_of "$size" '
    line("cat of the ISO", "cat")
    line("RVZ zstd 5, 128 KiB", "rvz")
    line("WIA LZMA2 6, 2 MiB", "wia")
    printf "  cores used: RVZ %.1f, WIA %.1f\n", cpu["rvz"] / wall["rvz"], cpu["wia"] / wall["wia"]'
echo "Text image of $text_size bytes; files: RVZ $(stat -c %s "$text_rvz"), WIA $(stat -c %s "$text_wia") bytes"
best_of "$text_size" '
    line("text, RVZ zstd 5, 128 KiB", "text-rvz")
    line("text, WIA LZMA2 6, 2 MiB", "text-wia")
    printf "  cores used: RVZ %.1f, WIA %.1f\n", cpu["text-rvz"] / wall["text-rvz"], cpu["text-wia"] / wall["text-wia"]'
