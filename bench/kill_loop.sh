#!/bin/sh
# SIGKILL (or, with SIGNAL=INT, SIGINT) at random moments of a full-size sample-disc
# install, each followed by a clean run. Every clean run must install and sweep what the killed one left, so that
# at the end there is exactly one assets folder, no assets.partial.* folder in the
# install folder and no gravik-disc-* folder in the temporary folder.
#
# With PHASE=finishing the kills land in the finishing step instead: the package is the
# loader layout that scripts/make-package.sh assembles (its real lib folder), the game
# data stays installed, and each killed run only puts the programs, lib and starter
# scripts in place. Every clean run must then leave a whole lib (the package's files and
# the launcher's mark), no lib.partial.* or lib.old.* folder, no temporary program
# copy, and a game that starts through its starter script.
#
# Usage: sh bench/kill_loop.sh [ROUNDS [WORK_FOLDER]]
# ROUNDS defaults to 20. BUILD (default build/release) is the build folder; IMAGE an
# existing image (default: BUILD/bench-data/full-usa.iso, made once, 1,459,978,240
# bytes). With FORMAT=rvz, wia or gcz the image is first compressed by dolphin-tool and
# the launcher reads it itself, no tool given; with TOOL=1 as well the runs name
# dolphin-tool, which converts it, so that the kills also land in conversions. The
# image is not the real disc, so the installs run with --skip-verify.
set -eu
cd "$(dirname "$0")/.."

rounds="${1:-20}"
build="${BUILD:-build/release}"
format="${FORMAT:-iso}"
phase="${PHASE:-install}"
signal="${SIGNAL:-KILL}"
tool=/usr/games/dolphin-tool
with_tool="${TOOL:-0}"

. bench/common.sh
build_targets "$build" gravik-launcher make-sample-disc gravik-stand-in write-starter-script
image=$(full_size_disc "$build" "${IMAGE:-}")
work="${2:-$(dirname "$image")/kill-loop}"
rm -rf "$work"
mkdir -p "$work/package" "$work/tmp" "$work/home"
trap 'rm -rf "$work"' EXIT
case "$format" in
iso) settings="" ;;
rvz) settings="-b 131072 -c zstd -l 1" ;;
wia) settings="-b 2097152 -c lzma2 -l 1" ;;
gcz) settings="-b 32768" ;;
*) echo "FORMAT is iso, rvz, wia or gcz" >&2; exit 2 ;;
esac
if [ "$format" != iso ]; then
    echo "Compressing the image to $format with $tool"
    # shellcheck disable=SC2086 # the settings are separate arguments
    "$tool" convert -u "$work/home/dolphin" -i "$image" -o "$work/disc.$format" -f "$format" $settings >/dev/null
    image="$work/disc.$format"
fi
tool_option=""
[ "$with_tool" = 1 ] && tool_option="--dolphin-tool $tool"
if [ "$phase" = finishing ]; then
    sh scripts/make-package.sh "$build" "$work/made" >/dev/null
    rm -rf "$work/package"
    mv "$work/made/open-gravik" "$work/package"
    program="$work/package/gravik-launcher.real"
else
    cp "$build/launcher/gravik-launcher" "$work/package/"
    printf '#!/bin/sh\necho game started\n' >"$work/package/gravik"
    chmod 755 "$work/package/gravik"
    program="$work/package/gravik-launcher"
fi
install="$work/install"

# Run in a subshell, ( launch ), whose process becomes the launcher, so that $! of a
# background run is the launcher's own process ID. A background job of a script starts
# with SIGINT ignored, and the launcher leaves an ignored signal ignored, so env gives
# it back its default. $tool_option is split on purpose:
# it is empty or the option and its value.
# shellcheck disable=SC2086
launch() {
    exec env --default-signal=INT -u DISPLAY -u WAYLAND_DISPLAY -u XDG_DATA_HOME -u MOBRIK_EXECUTABLE_PATH -u MOBRIK_LAUNCHER_TERMINAL \
        PATH=/usr/bin:/bin HOME="$work/home" TMPDIR="$work/tmp" \
        GRAVIK_EXECUTABLE_PATH="$program" \
        "$program" --rom "$image" --install-dir "$install" $tool_option \
        --skip-verify --extract-only </dev/null
}
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }
count() { # count PATTERN...: how many of the arguments exist (an unmatched glob stays literal)
    n=0
    for item in "$@"; do
        case "$item" in *.lock) continue ;; esac
        [ -e "$item" ] && n=$((n + 1))
    done
    echo "$n"
}
check() { # the state every clean run must leave
    [ -f "$install/assets/.mobrik-assets" ] || { echo "FAIL: no installed assets" >&2; exit 1; }
    [ "$(count "$install"/assets*)" = 1 ] || { echo "FAIL: more than assets:" "$install"/assets* >&2; exit 1; }
    [ "$(count "$install"/assets.partial.*)" = 0 ] || { echo "FAIL: a staging folder is left" >&2; exit 1; }
    [ "$(count "$work"/tmp/gravik-disc-*)" = 0 ] || { echo "FAIL: a conversion folder is left" >&2; exit 1; }
    [ -z "$(ls -A "$work/tmp")" ] || { echo "FAIL: the temporary folder is not empty:" $(ls -A "$work/tmp") >&2; exit 1; }
    for mark in "$install"/assets.partial.*.lock; do
        [ -e "$mark" ] && { echo "FAIL: a staging mark is left: $mark" >&2; exit 1; }
    done
    [ "$phase" = finishing ] || return 0
    expected=$( (ls -A "$work/package/lib"; echo .gravik-launcher-lib) | sort)
    [ "$(ls -A "$install/lib" | sort)" = "$expected" ] || { echo "FAIL: the lib folder is not whole" >&2; exit 1; }
    for left in "$install"/lib.* "$install"/.gravik*; do
        [ -e "$left" ] && { echo "FAIL: left beside the programs: $left" >&2; exit 1; }
    done
    # The game looks for its data in the folder it is started in, as the launcher starts it.
    (cd "$install" && ./gravik >/dev/null 2>&1) || { echo "FAIL: the installed game does not start" >&2; exit 1; }
    return 0
}

echo "Load average before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
start=$(now)
(launch) >"$work/clean.out" 2>&1 || { cat "$work/clean.out" >&2; exit 1; }
full=$(elapsed "$start" "$(now)")
check
if [ "$phase" = finishing ]; then
    # With the game data in place a run is only the finishing step; that is its length.
    start=$(now)
    (launch) >"$work/clean.out" 2>&1 || { cat "$work/clean.out" >&2; exit 1; }
    full=$(elapsed "$start" "$(now)")
fi
echo "== $image ($format, tool $with_tool, $(stat -c %s "$image") bytes, phase $phase, SIG$signal):" \
    "one clean run takes $full s; $rounds rounds =="

killedExtracting=0
killedAfter=0
killedBefore=0
swept=0
cleanTotal=0
i=1
while [ "$i" -le "$rounds" ]; do
    if [ "$phase" = finishing ]; then
        # Every other round over an existing lib, the others into a folder without one.
        [ $((i % 2)) = 0 ] && rm -rf "$install/lib"
    else
        rm -rf "$install/assets"
    fi
    # Uniform over the length of a clean install, from the system's random source.
    draw=$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')
    at=$(awk -v draw="$draw" -v full="$full" 'BEGIN { printf "%.2f", draw / 4294967296 * full }')
    (launch) >"$work/killed.out" 2>&1 &
    pid=$!
    sleep "$at"
    kill -"$signal" "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    staging=$(count "$install"/assets.partial.* "$install"/lib.partial.* "$install"/lib.old.*)
    converting=$(count "$work"/tmp/gravik-disc-*)
    if [ "$phase" = finishing ]; then
        if [ "$staging" -gt 0 ]; then
            state="mid-finishing ($staging lib working folders)"
            killedExtracting=$((killedExtracting + 1))
        elif [ -d "$install/lib" ]; then
            state="with a whole lib in place"
            killedAfter=$((killedAfter + 1))
        else
            state="before the lib"
            killedBefore=$((killedBefore + 1))
        fi
    elif [ -d "$install/assets" ]; then
        state="after the move"
        killedAfter=$((killedAfter + 1))
    elif [ "$staging" -gt 0 ] || [ "$converting" -gt 0 ]; then
        state="mid-install (staging $staging, conversion $converting)"
        killedExtracting=$((killedExtracting + 1))
    else
        state="before any folder"
        killedBefore=$((killedBefore + 1))
    fi

    begin=$(now)
    if ! (launch) >"$work/clean.out" 2>&1; then
        echo "FAIL: round $i: the clean run failed" >&2
        cat "$work/clean.out" >&2
        exit 1
    fi
    took=$(elapsed "$begin" "$(now)")
    cleanTotal=$(awk -v a="$cleanTotal" -v b="$took" 'BEGIN { print a + b }')
    removed=$(grep -c '^Removed the leftovers of an interrupted installation: ' "$work/clean.out" || true)
    swept=$((swept + removed))
    check
    echo "round $i: killed at $at s, $state; clean run $took s, swept $removed: ok"
    i=$((i + 1))
done

echo "Result: $rounds kills ($killedExtracting mid-install, $killedAfter after the move," \
    "$killedBefore before any folder), $swept leftovers swept," \
    "clean runs $(awk -v t="$cleanTotal" -v n="$rounds" 'BEGIN { printf "%.1f", t / n }') s on average;" \
    "final state: one assets folder, no assets.partial.*, no gravik-disc-*"
echo "Load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
