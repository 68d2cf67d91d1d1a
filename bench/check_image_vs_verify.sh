#!/bin/sh
# Times `gravik-launcher --check-image` (SHA-256, SHA-1, MD5 and CRC32 from one read)
# against the plain verification (verifyImage, SHA-256 alone) of the full-size sample
# disc on this machine, hot cache.
#
# Usage: sh bench/check_image_vs_verify.sh [IMAGE]
# Without IMAGE it makes build/release/bench-data/full-usa.iso (1,459,978,240 bytes)
# once. ROUNDS (default 3) sets how many times each program runs; each figure is the
# best of its rounds, and the two take turns within each round.
set -eu
cd "$(dirname "$0")/.."

rounds="${ROUNDS:-3}"
build=build/release

sh scripts/install-deps.sh
. bench/common.sh
build_targets "$build" gravik-launcher gravik-verify-image make-sample-disc
image=$(full_size_disc "$build" "${1:-}")
size=$(stat -c %s "$image")

results=$(mktemp)
trap 'rm -f "$results" "$results.out"' EXIT

# --check-image must really have read the file: its SHA-256 is the one openssl gives.
expected=$(openssl dgst -sha256 -r "$image" | cut -d' ' -f1)
"$build/launcher/gravik-launcher" --check-image "$image" >"$results.out" 2>&1 || true
if ! grep -q "^SHA-256:  $expected\$" "$results.out"; then
    echo "--check-image did not compute the digest openssl gives ($expected):" >&2
    cat "$results.out" >&2
    exit 1
fi

echo "Load average before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
echo "== Whole file, hot cache: $image ($size bytes; best of $rounds) =="
i=0
while [ "$i" -lt "$rounds" ]; do
    cat "$image" >/dev/null
    # Neither names the disc the default digests and sizes belong to, so both end
    # with status 1 after reading the whole file; the status is not what is measured.
    timed --any-status verify "$build/bench/gravik-verify-image" "$image"
    timed --any-status check "$build/launcher/gravik-launcher" --check-image "$image"
    i=$((i + 1))
done

best_of "$size" '
        line("verifyImage (SHA-256)", "verify")
        line("--check-image (4 digests)", "check")
        printf "  --check-image / verifyImage: wall %.2f, cpu %.2f\n",
            wall["check"] / wall["verify"], cpu["check"] / cpu["verify"]'
echo "Load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
