#!/bin/sh
# Times image verification against OpenSSL on this machine, as ratios from one run:
#
#   1. hashing throughput of each SHA-256 form this processor runs beside OpenSSL's
#      libcrypto, in 1 MiB pieces, in memory (bench/gravik_sha256_bench, Google
#      Benchmark); on a processor with the SHA extensions a second pass hides them
#      from OpenSSL (OPENSSL_ia32cap), so that the forms for processors without them
#      meet OpenSSL's code for such processors;
#   2. verifyImage on the full-size sample disc beside `openssl dgst -sha256` of the
#      same file, hot cache, with the peak memory of each, and the same again with the
#      best form without the SHA extensions where the processor has them;
#   3. verifyImage with the portable form on the same file beside coreutils `sha256sum`.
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
build_targets "$build" gravik_sha256_bench gravik-verify-image gravik-sha256-forms make-sample-disc
image=$(full_size_disc "$build" "${1:-}")
size=$(stat -c %s "$image")

priority=""
if nice -n -10 true 2>/dev/null; then
    priority="nice -n -10"
fi

# The forms this processor runs, the launcher's choice first; without the SHA
# extensions, the best of the others.
forms=$("$build/tools/gravik-sha256-forms")
chosen=$(echo "$forms" | head -n 1)
without_sha=$(echo "$forms" | grep -v -x SHA-NI | head -n 1)
# OpenSSL's capability mask that hides the SHA extensions (CPUID leaf 7, EBX bit 29).
hide_sha="OPENSSL_ia32cap=:~0x20000000"

echo "Load average before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
echo "SHA-256 forms this processor runs: $(echo "$forms" | paste -s -d ' ') ($chosen chosen)"

# throughput TITLE TARGET_FORM [MASK]: one run of the hash benchmark, the forms
# interleaved with OpenSSL; prints each form's best rate and its ratio to OpenSSL's in
# the same run, with the target beside TARGET_FORM. With MASK (an OPENSSL_ia32cap
# setting) OpenSSL runs under it, and the SHA-NI form and the selected one are left out.
throughput() {
    title="$1"
    target="$2"
    mask="${3:-}"
    echo "== $title =="
    if [ -n "$mask" ]; then
        set -- env "$mask" "$bench/gravik_sha256_bench" "--benchmark_filter=-shani|Selected"
    else
        set -- "$bench/gravik_sha256_bench"
    fi
    # shellcheck disable=SC2086 # $priority is a command prefix or nothing
    $priority "$@" --benchmark_min_time=0.5 --benchmark_repetitions="$rounds" \
        --benchmark_enable_random_interleaving=true --benchmark_format=csv 2>/dev/null |
        awk -F, -v target="$target" -v chosen="$chosen" '
            NR > 1 && $1 !~ /_(mean|median|stddev|cv)"$/ {
                name = $1; gsub(/"/, "", name)
                if ($6 + 0 > best[name]) best[name] = $6 + 0
            }
            function row(label, name, form) {
                # The benchmark skips a form this processor lacks (or the filter one): no rate.
                if (best[name] == 0)
                    return
                printf "  %-24s %8.1f MB/s  %.3fx OpenSSL", label, best[name] / 1e6, best[name] / openssl
                if (form == target)
                    printf " (target >= 1.00)"
                printf "\n"
            }
            END {
                openssl = best["hashWithOpenSsl"]
                printf "  %-24s %8.1f MB/s\n", "OpenSSL libcrypto", openssl / 1e6
                row("SHA-NI form", "hashWithForm/shani", "SHA-NI")
                row("AVX2 form", "hashWithForm/avx2", "AVX2")
                row("SSSE3 form", "hashWithForm/ssse3", "SSSE3")
                row("portable form", "hashWithForm/portable", "portable")
                row("selected form (" chosen ")", "hashWithSelectedForm", "")
            }'
}

throughput "SHA-256 throughput, 1 MiB pieces, in memory (best of $rounds, interleaved)" "$chosen"
if [ "$chosen" = SHA-NI ]; then
    echo
    throughput "The same with the SHA extensions hidden from OpenSSL ($hide_sha)" "$without_sha" "$hide_sha"
fi

results=$(mktemp)
trap 'rm -f "$results" "$results.out"' EXIT

echo
echo "== Whole file, hot cache: $image ($size bytes; best of $rounds) =="
expected=$(openssl dgst -sha256 -r "$image" | cut -d' ' -f1)
# verifyImage must really have hashed the file with each form: the full-size disc is not
# the disc the default digests name, so it reports a mismatch that carries the digest.
for form in $forms; do
    "$bench/gravik-verify-image" --form "$form" "$image" >"$results.out" 2>&1 || true
    if ! grep -q -e "^Found:    $expected\$" -e '^intact' "$results.out"; then
        echo "verifyImage with the $form form did not compute the digest openssl gives ($expected):" >&2
        cat "$results.out" >&2
        exit 1
    fi
done

i=0
# shellcheck disable=SC2086 # $priority is a command prefix or nothing
while [ "$i" -lt "$rounds" ]; do
    cat "$image" >/dev/null # keep the cache hot
    # verifyImage fails on any disc but the one its digests name (see above), and the
    # digests were checked there, so no run's exit status is looked at.
    timed --any-status verify $priority "$bench/gravik-verify-image" "$image"
    timed --any-status openssl $priority openssl dgst -sha256 "$image"
    if [ "$chosen" = SHA-NI ]; then
        timed --any-status verify-without $priority "$bench/gravik-verify-image" --form "$without_sha" "$image"
        timed --any-status openssl-without $priority env "$hide_sha" openssl dgst -sha256 "$image"
    fi
    timed --any-status portable $priority "$bench/gravik-verify-image" --form portable "$image"
    timed --any-status sha256sum $priority sha256sum "$image"
    i=$((i + 1))
done

best_of "$size" '
        line("verifyImage (" chosen " form)", "verify")
        line("openssl dgst -sha256", "openssl")
        if ("verify-without" in wall) {
            line("verifyImage (" withoutSha " form)", "verify-without")
            line("openssl dgst, SHA hidden", "openssl-without")
        }
        line("verifyImage (portable form)", "portable")
        line("sha256sum (coreutils)", "sha256sum")
        printf "  verifyImage / openssl:   wall %.3f (target <= 1.00), cpu %.3f (%s form)\n",
            wall["verify"] / wall["openssl"], cpu["verify"] / cpu["openssl"], chosen
        if ("verify-without" in wall)
            printf "  the same, SHA hidden:    wall %.3f (target <= 1.00), cpu %.3f (%s form)\n",
                wall["verify-without"] / wall["openssl-without"], cpu["verify-without"] / cpu["openssl-without"],
                withoutSha
        printf "  verifyImage peak memory: %.1f MiB (target < 8 MiB)\n", peak["verify"] / 1024
        printf "  portable / sha256sum:    wall %.3f (target <= 1.00), cpu %.3f\n",
            wall["portable"] / wall["sha256sum"], cpu["portable"] / cpu["sha256sum"]' \
    -v chosen="$chosen" -v withoutSha="$without_sha"
echo "Load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
