#!/bin/sh
# Times installAssets on the full-size sample disc against the reference pipeline
#
#   cp IMAGE COPY && sync && dd if=COPY iflag=direct bs=1M | openssl dgst -sha256
#
# which, like the install, writes the disc's bytes, makes them reach the storage,
# reads them back from the storage (not the page cache) and hashes them. Both run
# back to back on the same file system, with the image in the page cache, after a
# sync, and take turns within each round, so that a slow spell hits both.
#
# Usage: sh bench/install_vs_copy.sh [IMAGE [WORK_FOLDER]]
# Without IMAGE it makes build/release/bench-data/full-usa.iso (1,459,978,240 bytes)
# once; WORK_FOLDER (default: beside the image) receives the install and the copy.
# ROUNDS (default 3) sets how many times each runs; each figure is the best of its
# rounds, since on a shared machine every disturbance only adds time.
set -eu
cd "$(dirname "$0")/.."

rounds="${ROUNDS:-3}"
build=build/release
bench="$build/bench"

sh scripts/install-deps.sh
. bench/common.sh
build_targets "$build" gravik-install-assets make-sample-disc
image=$(full_size_disc "$build" "${1:-}")
work="${2:-$(dirname "$image")/install-vs-copy}"
mkdir -p "$work"
size=$(stat -c %s "$image")
# The file table's size, for the memory target (header field at 0x428, big-endian).
table=$(od -An -tu1 -j 1064 -N4 "$image" | awk '{ print (($1 * 256 + $2) * 256 + $3) * 256 + $4 }')

results=$(mktemp)
trap 'rm -rf "$results" "$results.out" "$work/install" "$work/copy.iso"' EXIT
settle() {
    rm -rf "$work/install" "$work/copy.iso"
    cat "$image" >/dev/null
    sync
}

echo "Load average before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
echo "== $image ($size bytes, file table $table bytes) into $work; best of $rounds =="
i=0
while [ "$i" -lt "$rounds" ]; do
    settle
    timed install "$bench/gravik-install-assets" "$image" "$work/install"
    settle
    timed reference sh -c 'cp "$1" "$2" && sync && dd if="$2" iflag=direct bs=1M 2>/dev/null | openssl dgst -sha256' \
        sh "$image" "$work/copy.iso"
    i=$((i + 1))
done

best_of "$size" '
        line("installAssets", "install")
        line("cp, sync, dd direct, openssl", "reference")
        printf "  installAssets / reference: wall %.3f (target <= 1.5), cpu %.3f\n",
            wall["install"] / wall["reference"], cpu["install"] / cpu["reference"]
        printf "  installAssets peak memory: %.1f MiB (target < 16 MiB + %.2f MiB of file table)\n",
            peak["install"] / 1024, table / 1048576' -v table="$table"
echo "Load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
