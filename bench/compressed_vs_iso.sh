#!/bin/sh
# The full-size sample disc installed from an ISO and from compressed images that the
# launcher reads itself, taking turns within each round, and --check-image of each;
# beside them the RVZ installed the old way, converted by dolphin-tool (--dolphin-tool
# given), and `openssl dgst -md5`, the slowest of --check-image's digests alone.
#
# Usage: sh bench/compressed_vs_iso.sh [IMAGE]
# Without IMAGE it makes build/release/bench-data/full-usa.iso (1,459,978,240 bytes)
# once. PAIRS (default 5) sets the rounds; FORMATS (default "rvz gcz wia") the
# compressed images, made once beside the ISO with dolphin-tool: RVZ Zstandard level 5
# in 128 KiB chunks, GCZ in 32 KiB blocks, WIA LZMA2 level 5 in 2 MiB chunks. Each
# figure is the best of its rounds; "cores" is processor time over wall time. The
# image is not the real disc, so the installs run with --skip-verify (the extraction
# still reads every file through the reader and reads it back) and --check-image
# ends with status 1 after reading the whole image.
#
# BEFORE=LAUNCHER (an older build's gravik-launcher, copied aside) installs the ISO
# and each compressed image with it too, straight after the same install with this
# build, so that before and after come from one run at the same load. Beside the best
# of the rounds, each container's install is given as the median of its rounds'
# ratios to the ISO install of the same round and the same build: on a shared machine
# the two of a round see about the same load, which the best of each alone does not.
set -eu
cd "$(dirname "$0")/.."

pairs="${PAIRS:-5}"
formats="${FORMATS:-rvz gcz wia}"
before="${BEFORE:-}"
build=build/release
tool=/usr/games/dolphin-tool

sh scripts/install-deps.sh
. bench/common.sh
build_targets "$build" gravik-launcher make-sample-disc
image=$(full_size_disc "$build" "${1:-}")
size=$(stat -c %s "$image")
data=$(dirname "$image")
work=$(mktemp -d)
results="$work/results"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/package" "$work/before" "$work/home" "$work/tmp"
cp "$build/launcher/gravik-launcher" "$work/package/"
[ -n "$before" ] && cp "$before" "$work/before/gravik-launcher"
for package in "$work/package" "$work/before"; do
    printf '#!/bin/sh\necho game started\n' >"$package/gravik"
    chmod 755 "$package/gravik"
done

for format in $formats; do
    compressed="$data/full-usa.$format"
    [ -f "$compressed" ] && continue
    case "$format" in
    rvz) settings="-b 131072 -c zstd -l 5" ;;
    gcz) settings="-b 32768" ;;
    wia) settings="-b 2097152 -c lzma2 -l 5" ;;
    *) echo "FORMATS holds rvz, gcz and wia" >&2; exit 2 ;;
    esac
    echo "Compressing the sample disc to $compressed" >&2
    # shellcheck disable=SC2086 # the settings are separate arguments
    "$tool" convert -u "$work/dolphin" -i "$image" -o "$compressed.partial" -f "$format" $settings >/dev/null
    mv "$compressed.partial" "$compressed"
done

# install LABEL IMAGE [OPTION...]: one timed install into a fresh folder, as a script
# runs it (no display, no terminal); says so when the image was not installed. The
# launcher is this build's, or with package=before the BEFORE one.
package=package
install() {
    label="$1"
    from="$2"
    shift 2
    rm -rf "$work/install"
    launcher="$work/$package/gravik-launcher"
    timed --any-status "$label" env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_DATA_HOME PATH=/usr/bin:/bin \
        HOME="$work/home" TMPDIR="$work/tmp" GRAVIK_EXECUTABLE_PATH="$launcher" \
        "$launcher" --rom "$from" --install-dir "$work/install" --skip-verify --extract-only \
        "$@" </dev/null
    if [ ! -f "$work/install/assets/.mobrik-assets" ]; then
        echo "$label: not installed: $(tail -n 1 "$results.out")" >&2
        sed -i "\$s/^$label /$label-failed /" "$results"
    fi
}

# check LABEL IMAGE: one timed --check-image; says so when it printed no digests.
check() {
    timed --any-status "$1" "$work/package/gravik-launcher" --check-image "$2"
    if ! grep -q '^SHA-256:' "$results.out"; then
        echo "$1: no digests: $(tail -n 1 "$results.out")" >&2
        sed -i "\$s/^$1 /$1-failed /" "$results"
    fi
}

echo "Load average before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
i=0
while [ "$i" -lt "$pairs" ]; do
    cat "$image" "$data"/full-usa.* >/dev/null
    for format in iso $formats; do
        from="$data/full-usa.$format"
        [ "$format" = iso ] && from="$image"
        install "install-$format" "$from"
        if [ -n "$before" ]; then
            package=before
            install "before-$format" "$from"
            package=package
        fi
    done
    [ -f "$data/full-usa.rvz" ] && install install-rvz-tool "$data/full-usa.rvz" --dolphin-tool "$tool"
    check check-iso "$image"
    for format in $formats; do
        check "check-$format" "$data/full-usa.$format"
    done
    timed md5 openssl dgst -md5 "$image"
    i=$((i + 1))
done

echo "== $image ($size bytes) and its compressed forms; best of $pairs rounds =="
for format in $formats; do
    printf '  %s: %s bytes\n' "$format" "$(stat -c %s "$data/full-usa.$format")"
done
best_of "$size" '
        line("install from the ISO", "install-iso")
        split(formats, list, " ")
        for (n in list) {
            f = list[n]
            if (("install-" f) in wall) {
                line("install from " f, "install-" f)
                printf "    %s / ISO install: %.2f; cores %.1f\n", f, wall["install-" f] / wall["install-iso"],
                    cpu["install-" f] / wall["install-" f]
            } else {
                printf "  install from %s: not read by this build\n", f
            }
        }
        if ("install-rvz-tool" in wall) {
            line("install from rvz, dolphin-tool", "install-rvz-tool")
            printf "    before (dolphin-tool) / ISO install: %.2f\n", wall["install-rvz-tool"] / wall["install-iso"]
        }
        line("--check-image of the ISO", "check-iso")
        for (n in list) {
            f = list[n]
            if (!(("check-" f) in wall)) {
                printf "  --check-image of %s: no digests from this build\n", f
                continue
            }
            line("--check-image of " f, "check-" f)
            printf "    %s / ISO --check-image: %.2f; cores %.1f\n", f, wall["check-" f] / wall["check-iso"],
                cpu["check-" f] / wall["check-" f]
        }
        line("openssl dgst -md5", "md5")
        printf "  --check-image of the ISO / openssl dgst -md5: %.2f\n", wall["check-iso"] / wall["md5"]
        if ("before-iso" in wall) {
            line("install from the ISO, BEFORE", "before-iso")
            for (n in list) {
                f = list[n]
                if (("before-" f) in wall)
                    line("install from " f ", BEFORE", "before-" f)
            }
        }' \
    -v formats="$formats"
# The median of each round's ratio of a container's install to the ISO's, this build's
# and BEFORE's, with the highest peak memory.
awk -v formats="$formats" '
    $2 ~ /^[0-9.]+$/ { n[$1]++; t[$1, n[$1]] = $2; if ($5 > peak[$1]) peak[$1] = $5 }
    function median(build, f,    count, r, i, j, v) {
        count = 0
        for (i = 1; i <= n[build "-" f] && i <= n[build "-iso"]; i++)
            r[++count] = t[build "-" f, i] / t[build "-iso", i]
        for (i = 2; i <= count; i++)
            for (j = i; j > 1 && r[j - 1] > r[j]; j--) { v = r[j]; r[j] = r[j - 1]; r[j - 1] = v }
        return count % 2 ? r[(count + 1) / 2] : (r[count / 2] + r[count / 2 + 1]) / 2
    }
    END {
        split(formats, list, " ")
        print "== install / ISO install, median of the rounds =="
        for (k = 1; k in list; k++) {
            f = list[k]
            if (!(("install-" f) in n))
                continue
            printf "  %s: %.2f, peak %.1f MiB", f, median("install", f), peak["install-" f] / 1024
            if (("before-" f) in n)
                printf "; BEFORE %.2f, peak %.1f MiB", median("before", f), peak["before-" f] / 1024
            printf "\n"
        }
    }' "$results"
echo "Load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
