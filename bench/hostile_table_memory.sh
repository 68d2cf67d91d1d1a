#!/bin/sh
# Peak resident memory of the launcher on hostile file tables: a 269 MB sparse image
# whose 256 MiB table holds 22.4 million entries, installed with --skip-verify. The
# target is 16 MiB plus 1.0 times the table. Two tables (see bench/hostile_table_main.cpp):
#   chain  passes every check; the pre-flight walks all of it, the extraction nests
#          directories until paths grow too long
#   files  22 TB of overlapping files; the pre-flight sums them and refuses
#
# Usage: sh bench/hostile_table_memory.sh [WORK_FOLDER [LAUNCHER]]
# WORK_FOLDER (default build/release/bench-data/hostile-table) holds the images
# (256 MiB of disk each) and the install; LAUNCHER defaults to the release build's.
set -eu
cd "$(dirname "$0")/.."

build=build/release
. bench/common.sh
build_targets "$build" gravik-launcher gravik-hostile-table

work="${1:-$build/bench-data/hostile-table}"
launcher="${2:-$build/launcher/gravik-launcher}"
mkdir -p "$work"
table=268435456
trap 'rm -rf "$work/install" "$work/time" "$work/out" "$work/err"' EXIT

echo "== $launcher, file table $table bytes, target < $(( (16 * 1048576 + table) / 1048576 )) MiB =="
for kind in chain files; do
    image="$work/$kind.iso"
    [ -f "$image" ] || "$build/bench/gravik-hostile-table" "$kind" "$image"
    rm -rf "$work/install"
    status=0
    /usr/bin/time -f "%M %e" -o "$work/time" "$launcher" --rom "$image" --install-dir "$work/install" \
        --skip-verify --extract-only </dev/null >"$work/out" 2>"$work/err" || status=$?
    read -r peak wall <<EOF_TIME
$(tail -n 1 "$work/time")
EOF_TIME
    awk -v kind="$kind" -v peak="$peak" -v wall="$wall" -v table="$table" -v status="$status" 'BEGIN {
        printf "  %-6s peak %6.1f MiB = %.3f x table (%+.1f MiB beyond it), %5.1f s, status %d\n",
            kind, peak / 1024, peak * 1024 / table, (peak * 1024 - table) / 1048576, wall, status
    }'
    printf '         %s\n' "$(head -c 160 "$work/err" | tr '\n' ' ')"
done
