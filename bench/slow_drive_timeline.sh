#!/bin/sh
# A timeline of the installer window during a full-size install onto a slow drive that
# stops answering once: the packaged launcher, image check on, installs the full-size
# sample disc graphically on a private Xvfb into a folder behind bindfs, whose write
# and read rates are limited and whose process is stopped (SIGSTOP) for a while. Every
# 2 s of wall time it prints the reading the window shows at that moment (the bar's
# percentage, the step text, the time left text), then the total time and the
# launcher's exit status. Runs as root (bindfs mounts); needs no cgroup.
#
# Usage: sh bench/slow_drive_timeline.sh [IMAGE [WORK_FOLDER]]
# The image (default: the full-size sample disc) is built in as the USA disc's intact
# dump. WORK_FOLDER (default: beside the image) holds the package, the drive and the
# install, and is removed at the end, also when the run is cut short.
#   WRITE_RATE  bindfs's write limit (default 20M: the install takes about 1.5 minutes)
#   READ_RATE   bindfs's read limit (default 96M), for the read-back
#   STALL_AT    seconds after the click on Install when the drive stops (default 30)
#   STALL_FOR   seconds it stays stopped (default 14)
set -eu
cd "$(dirname "$0")/.."

write_rate="${WRITE_RATE:-20M}"
read_rate="${READ_RATE:-96M}"
stall_at="${STALL_AT:-30}"
stall_for="${STALL_FOR:-14}"
title="Open Gravik Installer"
if [ "$(id -u)" -ne 0 ]; then
    echo "slow_drive_timeline: mounting bindfs needs root" >&2
    exit 2
fi

sh scripts/install-deps.sh
. bench/common.sh
[ -n "${1:-}" ] || build_targets build/release make-sample-disc
image=$(full_size_disc build/release "${1:-}")
work="${2:-$(dirname "$image")/slow-drive-timeline}"
work=$(realpath -m "$work")

# waited SECONDS COMMAND...: runs COMMAND every tenth of a second until it succeeds, for
# at most SECONDS.
waited() {
    tenths=$(($1 * 10))
    shift
    while ! "$@"; do
        tenths=$((tenths - 1))
        [ "$tenths" -gt 0 ] || return 1
        sleep 0.1
    done
}

xvfb=""
bindfs=""
mounted=false
cleanup() {
    trap - EXIT INT TERM
    set +e
    # A stopped drive would hold the launcher and the unmount forever.
    [ -n "$bindfs" ] && kill -CONT "$bindfs" 2>/dev/null
    if [ -s "$work/launcher.pid" ] && [ ! -s "$work/status" ]; then
        kill "$(cat "$work/launcher.pid")" 2>/dev/null
        waited 10 test -s "$work/status"
    fi
    if "$mounted"; then
        umount "$work/slow" 2>/dev/null || umount -l "$work/slow" 2>/dev/null
    fi
    [ -n "$bindfs" ] && kill "$bindfs" 2>/dev/null
    # Also ends a box's process that SDL forked from the launcher.
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
    wait
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

rm -rf "$work"
mkdir -p "$work/bin" "$work/home" "$work/runtime" "$work/drive" "$work/slow"
chmod 700 "$work/runtime"
package=$(full_disc_package "$image" "$work")
folder="$work/slow/mobrik"

# The dialog program answers the disc, and the install folder when asked for a folder.
cat >"$work/bin/zenity" <<EOF
#!/bin/sh
for argument in "\$@"; do
    [ "\$argument" = --directory ] && { echo '$folder'; exit 0; }
done
echo '$image'
EOF
chmod 755 "$work/bin/zenity"

# The first free display number, written once the server accepts connections.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
if ! waited 20 test -s "$work/display"; then
    echo "slow_drive_timeline: Xvfb reported no display" >&2
    exit 1
fi
display=":$(head -n 1 "$work/display")"

# In the foreground, so that its process can be stopped; big writes, or FUSE cuts them
# into pages.
bindfs -f -o big_writes --write-rate="$write_rate" --read-rate="$read_rate" "$work/drive" "$work/slow" \
    >"$work/bindfs.out" 2>&1 &
bindfs=$!
is_mounted() { grep -q " $work/slow fuse" /proc/self/mounts; }
if ! waited 20 is_mounted; then
    echo "slow_drive_timeline: bindfs could not mount:" >&2
    cat "$work/bindfs.out" >&2
    exit 1
fi
mounted=true

xdo() { DISPLAY="$display" xdotool "$@"; }
# The window's pixel at X Y, as six hex digits.
pixel() {
    import -display "$display" -window "$window" -crop "1x1+$1+$2" -depth 8 txt:- 2>/dev/null |
        sed -n 's/.*#\([0-9A-Fa-f]\{6\}\).*/\1/p' | tr 'A-F' 'a-f'
}
# click X Y FILL_X FILL_Y: clicks once the button shows the pointer on it (its hover
# fill); SDL drops a click that comes together with the window's focus.
pointed() {
    xdo mousemove --window "$window" "$1" "$2"
    [ "$(pixel "$3" "$4")" = 89cd6a ]
}
click() {
    if ! waited 20 pointed "$@"; then
        echo "slow_drive_timeline: the button at $1, $2 never showed the pointer on it" >&2
        exit 1
    fi
    xdo mousemove --window "$window" "$1" "$2" click 1
}
now_ms() { date +%s%3N; }

sync
cat "$image" >/dev/null
# In a subshell of its own that leaves the launcher's status behind: the script learns
# that it ended without waiting for it.
(
    env -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER DISPLAY="$display" PATH="$work/bin:/usr/bin:/bin" \
        HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CONFIG_HOME="$work/home/.config" \
        XDG_STATE_HOME="$work/home/.local/state" XDG_RUNTIME_DIR="$work/runtime" \
        GRAVIK_TEST_PROGRESS_RECORD="$work/record" \
        "$package/gravik-launcher" </dev/null >"$work/launcher.out" 2>&1 &
    echo $! >"$work/launcher.pid"
    status=0
    wait $! || status=$?
    echo "$status" >"$work/status"
) &
find_window() { window=$(xdo search --onlyvisible --name "^$title\$" 2>/dev/null | head -n 1) && [ -n "$window" ]; }
if ! waited 30 find_window; then
    echo "slow_drive_timeline: no installer window; the launcher said:" >&2
    cat "$work/launcher.out" >&2
    exit 1
fi
click 640 140 585 130 # the disc's Browse
click 640 240 585 223 # the install folder's Browse
click 380 330 270 305 # Install
start=$(now_ms)

echo "WRITE_RATE=$write_rate READ_RATE=$read_rate STALL_AT=$stall_at STALL_FOR=$stall_for, image $(basename "$image")"
printf '%6s  %4s  %-14s %s\n' time bar step "time left"
stopped_at=""
resumed=false
next=0
boxes=""
while [ ! -s "$work/status" ]; do
    elapsed=$(($(now_ms) - start))
    if [ "$elapsed" -ge 600000 ]; then
        echo "slow_drive_timeline: the launcher did not end in 10 minutes; it said:" >&2
        cat "$work/launcher.out" >&2
        exit 1
    fi
    if [ -z "$stopped_at" ] && [ "$elapsed" -ge $((stall_at * 1000)) ]; then
        kill -STOP "$bindfs"
        stopped_at=$elapsed
    elif [ -n "$stopped_at" ] && ! "$resumed" && [ "$elapsed" -ge $((stopped_at + stall_for * 1000)) ]; then
        kill -CONT "$bindfs"
        resumed=true
    fi
    if [ "$elapsed" -ge "$next" ]; then
        drive=""
        [ -n "$stopped_at" ] && ! "$resumed" && drive="  [drive stopped]"
        # The last reading taken, the one the window shows; "MS done" once finished.
        tail -n 1 "$work/record" 2>/dev/null | awk -F'|' -v t="$next" -v drive="$drive" '
            NF >= 3 { split($1, f, " "); printf "%4d s  %3d%%  %-14s %s%s\n", t / 1000, f[3], $2, $3, drive; shown = 1 }
            / done$/ { printf "%4d s  done%s\n", t / 1000, drive; shown = 1 }
            END { if (!shown) printf "%4d s  (no reading yet)%s\n", t / 1000, drive }'
        next=$((next + 2000))
    fi
    # A box (completion or error) closes with Return, once; its title goes in the timeline.
    # Listed by the server: xdotool's search does not find the boxes SDL draws.
    xwininfo -display "$display" -root -children 2>/dev/null |
        sed -n 's/^ *\(0x[0-9a-f]*\) "\(.*\)": .*/\1 \2/p' >"$work/windows"
    while read -r box name; do
        [ "$name" = "$title" ] && continue
        case " $boxes " in *" $box "*) continue ;; esac
        boxes="$boxes $box"
        printf '%4d.%d s  box "%s"\n' $((elapsed / 1000)) $((elapsed % 1000 / 100)) "$name"
        timeout 5 env DISPLAY="$display" xdotool windowfocus --sync $((box)) key Return || true
    done <"$work/windows"
    sleep 0.1
done
elapsed=$(($(now_ms) - start))
status=$(cat "$work/status")
printf 'total %d.%d s from the click on Install, exit status %s\n' $((elapsed / 1000)) $((elapsed % 1000 / 100)) "$status"
[ "$status" -eq 0 ] || cat "$work/launcher.out" >&2
