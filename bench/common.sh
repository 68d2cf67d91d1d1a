# Sourced by the benchmark scripts, from the repository's root.

# build_targets BUILD TARGET...: configures BUILD with the preset of its name when it
# has not been configured yet, then builds the TARGETs.
build_targets() {
    build_folder="$1"
    shift
    if [ ! -f "$build_folder/build.ninja" ]; then
        cmake --preset "$(basename "$build_folder")" >/dev/null
    fi
    cmake --build "$build_folder" --target "$@" >/dev/null
}

# full_size_disc BUILD [IMAGE]: prints IMAGE when one is given; otherwise the path of the
# full-size sample disc in BUILD/bench-data, made once with BUILD's make-sample-disc
# (again when a run was cut short and left it smaller).
full_size_disc() {
    if [ -n "${2:-}" ]; then
        printf '%s\n' "$2"
        return
    fi
    disc="$1/bench-data/full-usa.iso"
    if [ ! -f "$disc" ] || [ "$(stat -c %s "$disc")" != 1459978240 ]; then
        mkdir -p "$(dirname "$disc")"
        echo "Making the full-size sample disc: $disc" >&2
        "$1/tools/make-sample-disc" --region usa --full-size "$disc" >&2
    fi
    echo "$disc"
}

# full_disc_package IMAGE FOLDER: a release build in build/release-full-disc that takes
# IMAGE for the USA disc's intact dump, so that the image check runs, packaged into
# FOLDER/package; prints the package's launcher folder.
full_disc_package() {
    full_build=build/release-full-disc
    cmake --preset release -B "$full_build" -DGRAVIK_USA_DIGEST="$(sha256sum "$1" | cut -d' ' -f1)" \
        -DGRAVIK_USA_SIZE="$(stat -c %s "$1")" >/dev/null
    cmake --build "$full_build" --target gravik-launcher gravik-stand-in write-starter-script >/dev/null
    sh scripts/make-package.sh "$full_build" "$2/package" >/dev/null
    echo "$2/package/open-gravik"
}

# timed [--any-status] LABEL COMMAND...: one timed run. Appends
# "LABEL wall-seconds user-seconds system-seconds peak-KiB" to the file $results and
# leaves COMMAND's output in $results.out. A failing COMMAND stops the script with its
# output, unless --any-status says that its exit status is not what is measured.
# shellcheck disable=SC2154 # $results is the calling script's
timed() {
    any_status=false
    if [ "$1" = --any-status ]; then
        any_status=true
        shift
    fi
    label="$1"
    shift
    /usr/bin/time -f "$label %e %U %S %M" -a -o "$results" "$@" >"$results.out" 2>&1 && return 0
    "$any_status" && return 0
    echo "$label failed:" >&2
    cat "$results.out" >&2
    exit 1
}

# best_of SIZE END [AWK_OPTION...]: reads timed's lines in $results and keeps, for each
# label, the best wall time and the best processor time (user + system) of its rounds,
# since on a shared machine every disturbance only adds time, and its highest peak
# memory. Then it runs the awk statements END, in which wall[label], cpu[label] and
# peak[label] (KiB) hold them and line(text, label) prints one label's row, with its
# throughput over SIZE bytes. AWK_OPTIONs (-v NAME=VALUE) give END more values.
best_of() {
    size="$1"
    end="$2"
    shift 2
    # Timed lines only: before a failing run's line, time writes one of its own
    # ("Command exited with non-zero status 1").
    awk -v size="$size" "$@" '
        $2 ~ /^[0-9.]+$/ {
            if (!($1 in wall) || $2 < wall[$1]) wall[$1] = $2
            if (!($1 in cpu) || $3 + $4 < cpu[$1]) cpu[$1] = $3 + $4
            if ($5 > peak[$1]) peak[$1] = $5
        }
        function line(text, label) {
            printf "  %-30s wall %6.2f s (%6.1f MB/s)  cpu %6.2f s  peak %5.1f MiB\n", text, wall[label],
                size / wall[label] / 1e6, cpu[label], peak[label] / 1024
        }
        END {'"$end"'
        }' "$results"
}
