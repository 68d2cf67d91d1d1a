#!/bin/sh
# The longest time the installer window goes without draining its events while the
# full-size sample disc is checked and installed, on a private Xvfb: with the work
# ticks, and served by progress calls alone as before them.
#
# Usage: sh bench/window_gaps.sh [IMAGE [WORK_FOLDER]]
# IMAGE defaults to build/release/bench-data/full-usa.iso (made once, as
# bench/install_vs_copy.sh does); WORK_FOLDER (default: beside the image) receives
# the installs.
set -eu
cd "$(dirname "$0")/.."

build=build/release
. bench/common.sh
build_targets "$build" gravik-window-gaps make-sample-disc
image=$(full_size_disc "$build" "${1:-}")
work="${2:-$(dirname "$image")/window-gaps}"
mkdir -p "$work"

display=":$(( 90 + $$ % 100 ))"
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; rm -rf "$work/install"' EXIT
sleep 1

for mode in "" --progress-only; do
    rm -rf "$work/install"
    cat "$image" >/dev/null
    sync
    # shellcheck disable=SC2086
    DISPLAY="$display" "$build/bench/gravik-window-gaps" "$image" "$work/install" $mode | grep 'longest gap'
done
