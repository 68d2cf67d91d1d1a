# Sourced by the benchmark scripts. full_size_disc BUILD: prints the path of the
# full-size sample disc in BUILD/bench-data, made once with BUILD's make-sample-disc
# (again when a run was cut short and left it smaller).
full_size_disc() {
    disc="$1/bench-data/full-usa.iso"
    if [ ! -f "$disc" ] || [ "$(stat -c %s "$disc")" != 1459978240 ]; then
        mkdir -p "$(dirname "$disc")"
        echo "Making the full-size sample disc: $disc" >&2
        "$1/tools/make-sample-disc" --region usa --full-size "$disc" >&2
    fi
    echo "$disc"
}
