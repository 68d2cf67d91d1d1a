#!/bin/sh
# Times image verification against OpenSSL on this machine, as ratios from one run:
#
#   1. hashing throughput of the two SHA-256 forms beside OpenSSL's libcrypto, in
#      1 MiB pieces, in memory (bench/gravik_sha256_bench, Google Benchmark);
#   2. verifyImage on the full-size sample disc beside `openssl dgst -sha256` of the
#      same file, hot cache, with the peak memory of each;
#   3. the portable form on the same file beside coreutils `sha256sum`.
#
# Usage: sh bench/verify_vs_openssl.sh [IMAGE]
# Without IMAGE it makes build/release/bench-data/full-usa.iso (1,459,978,240 bytes)
# once. ROUNDS (default 5) sets how many times each program runs; each figure is the
# best of its rounds, since on a shared machine every disturbance only adds time.
# Beside wall time it shows processor time (user + system), which waiting for a
# busy processor does not inflate.
# The programs take turns within each round, so a slow spell hits all of them, and
# where allowed (as root) they run at a raised priority, so that other work on a
# shared machine disturbs them less.
set -eu
cd "$(dirname "$0")/.."

rounds="${ROUNDS:-5}"
build=build/release
bench="$build/bench"

sh scripts/install-deps.sh
. bench/common.sh
build_targets "$build" gravik_sha256_bench gravik-verify-image make-sample-disc
image=$(full_size_disc "$build" "${1:-}")
size=$(stat -c %s "$image")

priority=""
if nice -n -10 true 2>/dev/null; then
    priority="nice -n -10"
fi

echo "Load average before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
echo "== SHA-256 throughput, 1 MiB pieces, in memory (best of $rounds, interleaved) =="
$priority "$bench/gravik_sha256_bench" --benchmark_min_time=0.5 --benchmark_repetitions="$rounds" \
    --benchmark_enable_random_interleaving=true --benchmark_format=csv 2>/dev/null |
    awk -F, '
        NR > 1 && $1 !~ /_(mean|median|stddev|cv)"$/ {
            name = $1; gsub(/"/, "", name)
            if ($6 + 0 > best[name]) best[name] = $6 + 0
        }
        END {
            openssl = best["hashWithOpenSsl"]
            printf "  %-22s %8.1f MB/s\n", "OpenSSL libcrypto", openssl / 1e6
            # The benchmark skips the form on a processor without the SHA extensions.
            if (best["hashWithForm/shani"] > 0)
                printf "  %-22s %8.1f MB/s  %.3fx OpenSSL (target >= 0.95x)\n", "SHA-NI form",
                    best["hashWithForm/shani"] / 1e6, best["hashWithForm/shani"] / openssl
            else
                printf "  %-22s not run: this processor has no SHA extensions\n", "SHA-NI form"
            printf "  %-22s %8.1f MB/s  %.3fx OpenSSL\n", "portable form",
                best["hashWithForm/portable"] / 1e6, best["hashWithForm/portable"] / openssl
            printf "  %-22s %8.1f MB/s  %.3fx OpenSSL\n", "selected form",
                best["hashWithSelectedForm"] / 1e6, best["hashWithSelectedForm"] / openssl
        }'

results=$(mktemp)
trap 'rm -f "$results" "$results.out"' EXIT

echo
echo "== Whole file, hot cache: $image ($size bytes; best of $rounds) =="
expected=$(openssl dgst -sha256 -r "$image" | cut -d' ' -f1)
# verifyImage must really have hashed the file: the full-size disc is not the disc the
# default digests name, so it reports a mismatch that carries the computed digest.
"$bench/gravik-verify-image" "$image" >"$results.out" 2>&1 || true
if ! grep -q -e "^Found:    $expected\$" -e '^intact' "$results.out"; then
    echo "verifyImage did not compute the digest openssl gives ($expected):" >&2
    cat "$results.out" >&2
    exit 1
fi
portable=$("$bench/gravik-verify-image" --form portable "$image" | cut -d' ' -f1)
if [ "$portable" != "$expected" ]; then
    echo "the portable form gave $portable, openssl $expected" >&2
    exit 1
fi

i=0
# shellcheck disable=SC2086 # $priority is a command prefix or nothing
while [ "$i" -lt "$rounds" ]; do
    cat "$image" >/dev/null # keep the cache hot
    # verifyImage fails on any disc but the one its digests name (see above), and the
    # digests were checked there, so no run's exit status is looked at.
    timed --any-status verify $priority "$bench/gravik-verify-image" "$image"
    timed --any-status openssl $priority openssl dgst -sha256 "$image"
    timed --any-status portable $priority "$bench/gravik-verify-image" --form portable "$image"
    timed --any-status sha256sum $priority sha256sum "$image"
    i=$((i + 1))
done

best_of "$size" '
        line("verifyImage (selected form)", "verify")
        line("openssl dgst -sha256", "openssl")
        line("portable form, 1 MiB reads", "portable")
        line("sha256sum (coreutils)", "sha256sum")
        printf "  verifyImage / openssl:   wall %.3f (target <= 1.10), cpu %.3f\n",
            wall["verify"] / wall["openssl"], cpu["verify"] / cpu["openssl"]
        printf "  verifyImage peak memory: %.1f MiB (target < 8 MiB)\n", peak["verify"] / 1024
        printf "  portable / sha256sum:    wall %.3f (target <= 1.00), cpu %.3f\n",
            wall["portable"] / wall["sha256sum"], cpu["portable"] / cpu["sha256sum"]'
echo "Load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
