#!/bin/sh
# Runs every speed comparison of the image check, the install and --verify-install
# in alternated pairs, and prints for each the median of its pairwise ratios:
#
#   1. SHA-256 in memory, 1 MiB pieces (bench/gravik_sha256_bench): each form beside
#      OpenSSL's libcrypto, the AVX2 and portable forms with the SHA extensions hidden
#      from OpenSSL, the SSSE3 form with AVX2 hidden as well (OpenSSL's code for a
#      processor without AVX2);
#   2. verifyImage on the full-size sample disc beside `openssl dgst -sha256`, hot
#      cache (chosen form, and the AVX2 form against OpenSSL without SHA-NI) and cold
#      (the file's pages dropped before each run), wall and processor time;
#   3. an extract-only install with `--skip-verify` beside one with the image check,
#      and installAssets (the extraction phase, every file read back from the storage)
#      beside `cp -r` of the same tree and `sync`;
#   4. `--verify-install` on that install beside one pass of the chosen form over the
#      same bytes (the installed size over the form's in-memory rate in the same pair),
#      with the installed files in the page cache and dropped from it.
#
# Beside the cold figures it times what the storage alone takes, in the same pairs, with
# the pages dropped first: the image and the installed files read by four `cat`s at
# once (four quarters of the image, four files at once), so that the drive has as
# many reads in flight as it serves at best, and the copy of the tree read back the
# same way after `cp -r` + `sync` (a floor for an extraction that reads everything back
# where the reading cannot overlap the writing).
#
# Usage: sh bench/speed_pairs.sh [IMAGE]
# PAIRS (default 5) sets the number of pairs; the two sides of a pair run back to back,
# in turns that swap from one pair to the next, so that a slow spell hits both.
# BEFORE=/path/to/another/checkout (for example of main) runs that checkout's programs
# too, in the same pairs, and prints its ratios beside these ("before").
# Without IMAGE it makes build/release/bench-data/full-usa.iso (1,459,978,240 bytes)
# once. The checked install needs a launcher that takes that disc for intact, so a
# second build (build/release-fulldisc) is made with its digest and size.
set -eu
cd "$(dirname "$0")/.."

pairs="${PAIRS:-5}"
build=build/release
fulldisc=build/release-fulldisc

sh scripts/install-deps.sh
. bench/common.sh
build_targets "$build" gravik_sha256_bench gravik-verify-image gravik-install-assets gravik-sha256-forms \
    make-sample-disc
image=$(realpath "$(full_size_disc "$build" "${1:-}")")
size=$(stat -c %s "$image")
digest=$(openssl dgst -sha256 -r "$image" | cut -d' ' -f1)

# launcher_for ROOT: builds ROOT's launcher that takes the image for an intact disc.
launcher_for() {
    (
        cd "$1"
        if [ ! -f "$fulldisc/build.ninja" ]; then
            cmake --preset release -B "$fulldisc" -DGRAVIK_USA_DIGEST="$digest" -DGRAVIK_USA_SIZE="$size" >/dev/null
        fi
        cmake --build "$fulldisc" --target gravik-launcher >/dev/null
    )
}
launcher_for .
sides="now"
if [ -n "${BEFORE:-}" ]; then
    BEFORE=$(realpath "$BEFORE")
    (cd "$BEFORE" && . bench/common.sh && build_targets "$build" gravik_sha256_bench gravik-verify-image \
        gravik-install-assets)
    launcher_for "$BEFORE"
    sides="now before"
fi
root_of() { if [ "$1" = now ]; then pwd; else echo "$BEFORE"; fi; }

work=$(mktemp -d "$(dirname "$image")/speed-pairs.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The launcher runs from a package folder of its own: itself and a stand-in game.
for side in $sides; do
    mkdir -p "$work/$side/package" "$work/$side/home" "$work/$side/tmp"
    cp "$(root_of "$side")/$fulldisc/launcher/gravik-launcher" "$work/$side/package/"
    printf '#!/bin/sh\necho game started\n' >"$work/$side/package/gravik"
    chmod 755 "$work/$side/package/gravik"
done

forms=$("$build/tools/gravik-sha256-forms")
chosen=$(echo "$forms" | head -n 1)
# OpenSSL's capability mask OPENSSL_ia32cap="~A:~B" clears bits of what it detected:
# A is CPUID leaf 1 (EDX in bits 0-31, ECX in bits 32-63), B is leaf 7 (EBX in bits
# 0-31). Leaf 7 EBX bit 29 is SHA, bit 5 AVX2; leaf 1 ECX bit 28 is AVX, bit 60 of A.
# Without SHA, OpenSSL's SHA-256 takes its AVX2 code; without AVX2 and AVX as well,
# its SSSE3 code, as on a processor without AVX2.
hide_sha="OPENSSL_ia32cap=:~0x20000000"
hide_avx2="OPENSSL_ia32cap=~0x1000000000000000:~0x20000020"

results="$work/results"
: >"$results"
note() { echo "$*" >>"$results"; }

# timed LABEL COMMAND...: runs COMMAND once, output discarded; notes "LABEL wall cpu
# peak-KiB".
# A failing COMMAND stops the script with its output.
timed() {
    label="$1"
    shift
    if ! /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" >"$work/out" 2>&1; then
        echo "$label failed:" >&2
        cat "$work/out" >&2
        exit 1
    fi
    note "$label $(awk '{ print $1, $2 + $3, $4 }' "$work/time")"
}

# rate LABEL SIDE MASK FILTER: one run of SIDE's hash benchmark with OpenSSL under MASK
# (or as it is), for the one benchmark FILTER names; notes "LABEL rate" in bytes/s.
rate() {
    label="$1"
    program="$(root_of "$2")/$build/bench/gravik_sha256_bench"
    set -- env ${3:+"$3"} "$program" "--benchmark_filter=^$4\$" --benchmark_min_time=0.5 --benchmark_format=csv
    value=$("$@" 2>/dev/null | awk -F, 'NR > 1 { print $6 + 0 }')
    if [ -z "$value" ] || [ "$value" = 0 ]; then
        echo "the hash benchmark gave no rate for $4" >&2
        exit 1
    fi
    note "$label $value"
}

drop_image() { dd if="$image" iflag=nocache count=0 2>/dev/null; }
drop_tree() { find "$1" -type f -exec dd if={} iflag=nocache count=0 status=none \; ; }
hot_image() { cat "$image" >/dev/null; }

# $work/SIDE/launch ARGUMENT...: SIDE's launcher as the player starts it, without a window.
for side in $sides; do
    printf '#!/bin/sh\nexec env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_DATA_HOME -u MOBRIK_EXECUTABLE_PATH \\\n    -u MOBRIK_LAUNCHER_TERMINAL HOME="%s" TMPDIR="%s" GRAVIK_EXECUTABLE_PATH="%s" "%s" "$@" </dev/null\n' \
        "$work/$side/home" "$work/$side/tmp" "$work/$side/package/gravik-launcher" "$work/$side/package/gravik-launcher" \
        >"$work/$side/launch"
    chmod 755 "$work/$side/launch"
done

# One pair of each comparison; FIRST is 1 or 2, which side of each pair runs first.
pair() {
    first="$1"
    for side in $sides; do
        root=$(root_of "$side")
        bench="$root/$build/bench"
        # In memory.
        for case in "shani - hashWithForm/shani" "avx2 $hide_sha hashWithForm/avx2" \
            "ssse3 $hide_avx2 hashWithForm/ssse3" "portable $hide_sha hashWithForm/portable"; do
            set -- $case
            [ "$2" = - ] && mask="" || mask="$2"
            if [ "$first" = 1 ]; then
                rate "$side-mem-$1" "$side" "$mask" "$3"
                rate "$side-mem-$1-openssl" "$side" "$mask" hashWithOpenSsl
            else
                rate "$side-mem-$1-openssl" "$side" "$mask" hashWithOpenSsl
                rate "$side-mem-$1" "$side" "$mask" "$3"
            fi
        done

        # The whole image, hot and cold. verifyImage fails on any disc but the one its
        # digests name, so gravik-verify-image's status is not looked at.
        for form in "$chosen" AVX2; do
            mask=""
            [ "$form" = "$chosen" ] || mask="$hide_sha"
            for cache in hot cold; do
                [ "$form" = "$chosen" ] || [ "$cache" = hot ] || continue
                prepare=hot_image
                [ "$cache" = hot ] || prepare=drop_image
                ours() { $prepare; timed "$side-image-$form-$cache" sh -c '"$@" || true' sh \
                    "$bench/gravik-verify-image" --form "$form" "$image"; }
                theirs() { $prepare; timed "$side-image-$form-$cache-openssl" env ${mask:+"$mask"} \
                    openssl dgst -sha256 "$image"; }
                if [ "$first" = 1 ]; then ours; theirs; else theirs; ours; fi
            done
        done
        drop_image
        timed "$side-image-cold-cat" sh -c 'q=$(($2 / 4 / 1048576 + 1)); for k in 0 1 2 3; do
            dd if="$1" of=/dev/null bs=1M skip=$((k * q)) count=$q status=none & done; wait' sh "$image" "$size"

        # Installs, the image in the page cache and the drive settled before each.
        install="$work/$side/install"
        checked() { rm -rf "$install"; hot_image; sync; timed "$side-install-checked" "$work/$side/launch" \
            --rom "$image" --install-dir "$install" --extract-only; }
        skipped() { rm -rf "$install"; hot_image; sync; timed "$side-install-skip" "$work/$side/launch" \
            --rom "$image" --install-dir "$install" --extract-only --skip-verify; }
        if [ "$first" = 1 ]; then checked; skipped; else skipped; checked; fi
        extraction() { rm -rf "$work/extracted"; hot_image; sync; timed "$side-extract" \
            "$bench/gravik-install-assets" "$image" "$work/extracted"; }
        copy() { rm -rf "$work/copy"; hot_image; sync; timed "$side-extract-cp" \
            sh -c 'cp -r "$1" "$2" && sync' sh "$install/assets" "$work/copy"; }
        if [ "$first" = 1 ]; then extraction; copy; else copy; extraction; fi
        drop_tree "$work/copy"
        timed "$side-extract-cp-read" sh -c 'find "$1" -type f -print0 | xargs -0 -P 4 -n 1 cat >/dev/null' sh "$work/copy"
        rm -rf "$work/extracted" "$work/copy"

        # --verify-install on the last install, beside one in-memory pass of the form.
        for cache in hot cold; do
            prepare="cat_tree"
            cat_tree() { find "$install/assets" -type f -exec cat {} + >/dev/null; }
            [ "$cache" = hot ] || prepare="drop_tree $install/assets"
            if [ "$first" = 2 ]; then
                rate "$side-pass-$cache" "$side" "" "hashWithForm/$(echo "$chosen" | tr -d '-' | tr 'A-Z' 'a-z')"
            fi
            $prepare
            timed "$side-verify-install-$cache" "$work/$side/launch" --verify-install --install-dir "$install"
            if [ "$cache" = cold ]; then
                drop_tree "$install/assets"
                timed "$side-tree-cold-cat" sh -c 'find "$1" -type f -print0 | xargs -0 -P 4 -n 1 cat >/dev/null' sh "$install/assets"
            fi
            if [ "$first" = 1 ]; then
                rate "$side-pass-$cache" "$side" "" "hashWithForm/$(echo "$chosen" | tr -d '-' | tr 'A-Z' 'a-z')"
            fi
        done
        installed=$(du -s -B1 --apparent-size "$install/assets" | cut -f1)
        note "$side-installed $installed"
        rm -rf "$install"
    done
}

echo "Processor: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(nproc) cores;" \
    "offers: $(grep -m1 '^flags' /proc/cpuinfo | tr ' ' '\n' | grep -x -E 'ssse3|sse4_1|avx|avx2|bmi1|bmi2|sha_ni|avx512f' | paste -s -d ' ')"
echo "SHA-256 forms this processor runs: $(echo "$forms" | paste -s -d ' ') ($chosen chosen)"
echo "OpenSSL: $(openssl version); SHA hidden with $hide_sha, AVX2 and AVX as well with $hide_avx2"
echo "Image: $image ($size bytes); $pairs pairs${BEFORE:+; before = $BEFORE}"
echo "Load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
i=1
while [ "$i" -le "$pairs" ]; do
    pair $((2 - i % 2))
    echo "  pair $i of $pairs done, load average $(cut -d' ' -f1 /proc/loadavg)"
    i=$((i + 1))
done
echo "Load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

# Each ratio is taken within a pair (the n-th run of one label against the n-th of the
# other); the figure is the median of those ratios, beside the median times.
awk -v sides="$sides" -v chosen="$chosen" -v size="$size" '
    { n = ++count[$1]; wall[$1, n] = $2; cpu[$1, n] = $3; if ($4 > peak[$1]) peak[$1] = $4 }
    function median(list, k,   i, j, t) {
        for (i = 2; i <= k; i++)
            for (j = i; j > 1 && list[j - 1] > list[j]; j--) { t = list[j]; list[j] = list[j - 1]; list[j - 1] = t }
        return k % 2 ? list[(k + 1) / 2] : (list[k / 2] + list[k / 2 + 1]) / 2
    }
    # ratio(a, b, field): the median over the pairs of a / b (field 1 wall or rate, 2 cpu).
    function ratio(a, b, field,   i, list) {
        for (i = 1; i <= count[a]; i++)
            list[i] = field == 1 ? wall[a, i] / wall[b, i] : cpu[a, i] / cpu[b, i]
        return median(list, count[a])
    }
    function med(a, field,   i, list) {
        for (i = 1; i <= count[a]; i++)
            list[i] = field == 1 ? wall[a, i] : cpu[a, i]
        return median(list, count[a])
    }
    # The in-memory pass over the installed bytes, in seconds, from the pair rate.
    function pass(s, cache, i, list) {
        for (i = 1; i <= count[s "-verify-install-" cache]; i++)
            list[i] = wall[s "-verify-install-" cache, i] / (wall[s "-installed", i] / wall[s "-pass-" cache, i])
        return median(list, count[s "-verify-install-" cache])
    }
    # cp -r + sync and the read of the copy from the storage, over cp -r + sync alone.
    function both(s,   i, list) {
        for (i = 1; i <= count[s "-extract-cp"]; i++)
            list[i] = (wall[s "-extract-cp", i] + wall[s "-extract-cp-read", i]) / wall[s "-extract-cp", i]
        return median(list, count[s "-extract-cp"])
    }
    # The cold cat of the installed files over the in-memory pass.
    function catpass(s,   i, list) {
        for (i = 1; i <= count[s "-tree-cold-cat"]; i++)
            list[i] = wall[s "-tree-cold-cat", i] / (wall[s "-installed", i] / wall[s "-pass-cold", i])
        return median(list, count[s "-tree-cold-cat"])
    }
    function goal(text, value, op, target) {
        met = op == ">=" ? value >= target : value <= target
        printf "    %-58s %6.3fx  (goal %s %.2f: %s)\n", text, value, op, target, met ? "met" : "NOT met"
    }
    END {
        n = split(sides, list, " ")
        for (k = 1; k <= n; k++) {
            s = list[k]
            printf "\n== %s ==\n", s == "now" ? "This checkout" : "Before"
            print "  1. SHA-256 in memory, 1 MiB pieces (median rate; ratio to OpenSSL in the same pair)"
            printf "    %-26s %7.1f MB/s, OpenSSL %7.1f MB/s: %.3fx\n", "SHA-NI form",
                med(s "-mem-shani", 1) / 1e6, med(s "-mem-shani-openssl", 1) / 1e6, ratio(s "-mem-shani", s "-mem-shani-openssl", 1)
            printf "    %-26s %7.1f MB/s, OpenSSL %7.1f MB/s\n", "AVX2 form, SHA hidden", med(s "-mem-avx2", 1) / 1e6,
                med(s "-mem-avx2-openssl", 1) / 1e6
            goal("AVX2 form / OpenSSL AVX2 code", ratio(s "-mem-avx2", s "-mem-avx2-openssl", 1), ">=", 1)
            printf "    %-26s %7.1f MB/s, OpenSSL %7.1f MB/s\n", "SSSE3 form, AVX2 hidden", med(s "-mem-ssse3", 1) / 1e6,
                med(s "-mem-ssse3-openssl", 1) / 1e6
            goal("SSSE3 form / OpenSSL SSSE3 code", ratio(s "-mem-ssse3", s "-mem-ssse3-openssl", 1), ">=", 1)
            printf "    %-26s %7.1f MB/s, OpenSSL %7.1f MB/s: %.3fx\n", "portable form, SHA hidden",
                med(s "-mem-portable", 1) / 1e6, med(s "-mem-portable-openssl", 1) / 1e6,
                ratio(s "-mem-portable", s "-mem-portable-openssl", 1)

            print "  2. The whole image beside openssl dgst -sha256 (median times; ratios within pairs)"
            for (c = 1; c <= 2; c++) {
                cache = c == 1 ? "hot" : "cold"
                a = s "-image-" chosen "-" cache; b = a "-openssl"
                printf "    %s form, %-5s wall %5.2f s, cpu %5.2f s; openssl wall %5.2f s, cpu %5.2f s\n", chosen, cache,
                    med(a, 1), med(a, 2), med(b, 1), med(b, 2)
                goal(chosen " form, " cache ": wall / openssl", ratio(a, b, 1), "<=", 0.9)
                goal(chosen " form, " cache ": cpu / openssl", ratio(a, b, 2), "<=", 1.1)
            }
            printf "    the storage alone: 4 readers of the image, cold, %5.2f s, %.3fx openssl dgst cold\n",
                med(s "-image-cold-cat", 1), ratio(s "-image-cold-cat", s "-image-" chosen "-cold-openssl", 1)
            a = s "-image-AVX2-hot"; b = a "-openssl"
            printf "    AVX2 form, hot    wall %5.2f s, cpu %5.2f s; openssl (SHA hidden) wall %5.2f s, cpu %5.2f s\n",
                med(a, 1), med(a, 2), med(b, 1), med(b, 2)
            goal("AVX2 form, hot: wall / openssl with SHA hidden", ratio(a, b, 1), "<=", 1)
            printf "    peak memory: verifyImage %.1f MiB, openssl dgst %.1f MiB\n", peak[s "-image-" chosen "-hot"] / 1024,
                peak[s "-image-" chosen "-hot-openssl"] / 1024

            print "  3. Installs of the whole disc (median times; ratios within pairs)"
            printf "    extract-only, checked %5.2f s (cpu %5.2f s), --skip-verify %5.2f s (cpu %5.2f s)\n",
                med(s "-install-checked", 1), med(s "-install-checked", 2), med(s "-install-skip", 1), med(s "-install-skip", 2)
            goal("--skip-verify / checked, wall", ratio(s "-install-skip", s "-install-checked", 1), "<=", 1)
            printf "    installAssets %5.2f s (cpu %5.2f s), cp -r + sync %5.2f s (cpu %5.2f s)\n",
                med(s "-extract", 1), med(s "-extract", 2), med(s "-extract-cp", 1), med(s "-extract-cp", 2)
            goal("installAssets / cp -r + sync, wall", ratio(s "-extract", s "-extract-cp", 1), "<=", 1.25)
            printf "    the copy read back from the storage after it (4 readers) %5.2f s: both %.3fx cp -r + sync\n",
                med(s "-extract-cp-read", 1), both(s)
            printf "    peak memory: installAssets %.1f MiB, the checked install %.1f MiB\n", peak[s "-extract"] / 1024,
                peak[s "-install-checked"] / 1024

            print "  4. --verify-install beside one in-memory pass of the " chosen " form over the installed bytes"
            for (c = 1; c <= 2; c++) {
                cache = c == 1 ? "hot" : "cold"
                printf "    %-5s %5.2f s (cpu %5.2f s), the pass %5.2f s\n", cache, med(s "-verify-install-" cache, 1),
                    med(s "-verify-install-" cache, 2), med(s "-installed", 1) / med(s "-pass-" cache, 1)
                goal("--verify-install, " cache ": wall / one pass", pass(s, cache), "<=", 1.2)
            }
            printf "    the storage alone: 4 readers of the files, cold, %5.2f s, %.3fx the pass\n",
                med(s "-tree-cold-cat", 1), catpass(s)
        }
    }' "$results"
