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
# It says which SHA-256 form the install ran. On a processor with the SHA extensions
# both run a second time as on a processor without them: the install with the best
# other form, OpenSSL with the extensions hidden from it (OPENSSL_ia32cap).
set -eu
cd "$(dirname "$0")/.."

rounds="${ROUNDS:-3}"
build=build/release
bench="$build/bench"

sh scripts/install-deps.sh
. bench/common.sh
build_targets "$build" gravik-install-assets gravik-sha256-forms make-sample-disc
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

forms=$("$build/tools/gravik-sha256-forms")
chosen=$(echo "$forms" | head -n 1)
without_sha=$(echo "$forms" | grep -v -x SHA-NI | head -n 1)
hide_sha="OPENSSL_ia32cap=:~0x20000000"
# shellcheck disable=SC2016 # expanded by the sh -c that runs it
reference='cp "$1" "$2" && sync && dd if="$2" iflag=direct bs=1M 2>/dev/null | openssl dgst -sha256'

echo "Load average before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
echo "SHA-256 forms this processor runs: $(echo "$forms" | paste -s -d ' ') ($chosen chosen)"
echo "== $image ($size bytes, file table $table bytes) into $work; best of $rounds =="
i=0
while [ "$i" -lt "$rounds" ]; do
    settle
    timed install "$bench/gravik-install-assets" "$image" "$work/install"
    settle
    timed reference sh -c "$reference" sh "$image" "$work/copy.iso"
    if [ "$chosen" = SHA-NI ]; then
        settle
        timed install-without "$bench/gravik-install-assets" --form "$without_sha" "$image" "$work/install"
        settle
        timed reference-without env "$hide_sha" sh -c "$reference" sh "$image" "$work/copy.iso"
    fi
    i=$((i + 1))
done

best_of "$size" '
        line("installAssets (" chosen " form)", "install")
        line("cp, sync, dd direct, openssl", "reference")
        if ("install-without" in wall) {
            line("installAssets (" withoutSha " form)", "install-without")
            line("the same, SHA hidden", "reference-without")
        }
        printf "  installAssets / reference: wall %.3f (target <= 1.0), cpu %.3f (%s form)\n",
            wall["install"] / wall["reference"], cpu["install"] / cpu["reference"], chosen
        if ("install-without" in wall)
            printf "  the same, SHA hidden:      wall %.3f (target <= 1.0), cpu %.3f (%s form)\n",
                wall["install-without"] / wall["reference-without"],
                cpu["install-without"] / cpu["reference-without"], withoutSha
        printf "  installAssets peak memory: %.1f MiB (target < 16 MiB + %.2f MiB of file table)\n",
            peak["install"] / 1024, table / 1048576' -v table="$table" -v chosen="$chosen" -v withoutSha="$without_sha"
echo "Load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
