#!/bin/sh
# Measures what each step of an install attempt costs per byte of its own measure, for
# the weights in launcher/install_progress.h: the packaged launcher installs the
# full-size sample disc from the command line on a pseudo-terminal (so that it takes
# progress readings), and the record of its readings gives the time each step began.
#
#   check:      the image's bytes hashed
#   extraction: the files' bytes written plus those read back
#   finishing:  the package's files (launcher, game, lib) copied, after the flush and
#               the move of the game data
#
# Usage: sh bench/install_steps.sh [IMAGE [WORK_FOLDER]]
# The image (default: the full-size sample disc) is built in as the USA disc's intact
# dump, in a build folder of its own.
# ROUNDS (default 3); each step's figure is the best of its rounds.
set -eu
cd "$(dirname "$0")/.."

rounds="${ROUNDS:-3}"
sh scripts/install-deps.sh
. bench/common.sh
build_targets build/release make-sample-disc
image=$(full_size_disc build/release "${1:-}")
work="${2:-$(dirname "$image")/install-steps}"
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
package=$(full_disc_package "$image" "$work")
image_bytes=$(stat -c %s "$image")
package_bytes=$(find "$package" -maxdepth 1 -type f -name 'gravik*' -printf '%s\n' | awk '{ s += $1 } END { print s }')
lib_bytes=$(find "$package/lib" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')

# COMPRESSED=rvz (or gcz, wia) measures the same disc read from that container too,
# for the decode factor: made once beside the image with dolphin-tool.
images="$image"
if [ -n "${COMPRESSED:-}" ]; then
    compressed="${image%.iso}.$COMPRESSED"
    if [ ! -f "$compressed" ]; then
        case "$COMPRESSED" in
        rvz) settings="-b 131072 -c zstd -l 5" ;;
        gcz) settings="-b 32768" ;;
        wia) settings="-b 2097152 -c lzma2 -l 5" ;;
        *) echo "COMPRESSED is rvz, gcz or wia" >&2; exit 2 ;;
        esac
        # shellcheck disable=SC2086 # the settings are separate arguments
        /usr/games/dolphin-tool convert -u "$work/dolphin" -i "$image" -o "$compressed.partial" -f "$COMPRESSED" \
            $settings >/dev/null
        mv "$compressed.partial" "$compressed"
    fi
    images="$image $compressed"
fi

for from in $images; do
echo "$from:"
i=0
while [ "$i" -lt "$rounds" ]; do
    i=$((i + 1))
    rm -rf "$work/install" "$work/record"
    sync
    cat "$from" >/dev/null
    GRAVIK_TEST_PROGRESS_RECORD="$work/record" script -qec \
        "'$package/gravik-launcher' --rom '$from' --install-dir '$work/install' --extract-only" /dev/null >/dev/null
    # The extraction's bytes: the last reading of its step, less the image checked before
    # it; finishing takes no readings on a terminal, and runs from that last one to the end.
    awk -v image="$image_bytes" -v package="$((package_bytes + lib_bytes))" -F'[ |]' '
        $2 == "done" { done = $1; next }
        $4 == "Extracting" && !extracting { extracting = $1 }
        $4 == "Extracting" { moved = $2 - image; finishing = $1 }
        END {
            printf "check %.3f %.0f\nextraction %.3f %.0f\nfinishing %.3f %.0f\n",
                extracting / 1000, image, (finishing - extracting) / 1000, moved,
                (done - finishing) / 1000, package
        }' "$work/record"
done | awk '
    { if (!($1 in best) || $2 < best[$1]) best[$1] = $2; bytes[$1] = $3 }
    END {
        for (step in best) {
            perGiB[step] = best[step] / bytes[step] * 1073741824
            printf "%-10s %7.2f s for %12.0f bytes: %.3f s a GiB\n", step, best[step], bytes[step], perGiB[step]
        }
        printf "weights (check = 1): extraction %.2f, finishing %.2f\n",
            perGiB["extraction"] / perGiB["check"], perGiB["finishing"] / perGiB["check"]
    }'
done
