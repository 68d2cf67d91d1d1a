#!/bin/sh
# Assembles the package as players receive it, from a build:
#   scripts/make-package.sh BUILD_DIR OUTPUT_DIR
# OUTPUT_DIR/open-gravik         loader layout: the programs as .real, lib with this
#                                system's loader and every library they need, and the
#                                starter scripts the launcher itself writes
# OUTPUT_DIR/open-gravik-direct  direct layout: the programs as they were built
# and each folder as a tarball beside it. The game programs are the stand-in game.
set -eu

if [ $# -ne 2 ]; then
    echo "Usage: $0 BUILD_DIR OUTPUT_DIR" >&2
    exit 2
fi
build=$1
out=$2

launcher="$build/launcher/gravik-launcher"
game="$build/tools/gravik-stand-in"
script_writer="$build/tools/write-starter-script"
# The x86-64 ABI fixes the loader's path; the programs name it as their interpreter.
system_loader=/lib64/ld-linux-x86-64.so.2
# SDL draws a window's title bar on Wayland through libdecor, and libdecor through a
# plugin that it looks for where this system keeps it; other systems keep theirs
# elsewhere. The package brings its own, and the launcher points libdecor at it.
decor_plugin=/usr/lib/x86_64-linux-gnu/libdecor/plugins-1/libdecor-cairo.so

for file in "$launcher" "$game" "$script_writer" "$system_loader"; do
    if [ ! -x "$file" ]; then
        echo "make-package: $file is missing; build the project first." >&2
        exit 1
    fi
done

if [ ! -f "$decor_plugin" ]; then
    echo "make-package: $decor_plugin is missing; run scripts/install-deps.sh." >&2
    exit 1
fi

# Lists below are one path per line, so paths may hold spaces.
IFS='
'

mkdir -p "$out"
loader_dir="$out/open-gravik"
direct_dir="$out/open-gravik-direct"
rm -rf "$loader_dir" "$direct_dir" "$loader_dir.tar.gz" "$direct_dir.tar.gz"
mkdir -p "$loader_dir/lib" "$direct_dir"

# Direct layout.
cp "$launcher" "$direct_dir/gravik-launcher"
cp "$game" "$direct_dir/gravik"
cp "$game" "$direct_dir/gravik-pal"

# Loader layout: programs, then every library they load, found from the binaries
# themselves and followed through the libraries' own needs.
cp "$launcher" "$loader_dir/gravik-launcher.real"
cp "$game" "$loader_dir/gravik.real"
cp "$game" "$loader_dir/gravik-pal.real"
cp -L "$system_loader" "$loader_dir/lib/ld-linux-x86-64.so.2"
mkdir -p "$loader_dir/lib/libdecor/plugins-1"
cp -L "$decor_plugin" "$loader_dir/lib/libdecor/plugins-1/"

pending="$loader_dir/gravik-launcher.real
$loader_dir/gravik.real
$loader_dir/gravik-pal.real
$loader_dir/lib/libdecor/plugins-1/$(basename "$decor_plugin")"
while [ -n "$pending" ]; do
    next=""
    for binary in $pending; do
        # "name => path (address)" for each library; "=> not found" is fatal.
        listing=$("$system_loader" --list "$binary") || {
            echo "make-package: cannot list the libraries of $binary" >&2
            exit 1
        }
        if printf '%s\n' "$listing" | grep -q "=> not found"; then
            echo "make-package: $binary needs a library this system lacks:" >&2
            printf '%s\n' "$listing" | grep "=> not found" >&2
            exit 1
        fi
        for pair in $(printf '%s\n' "$listing" | awk '$2 == "=>" { print $1 "=" $3 }'); do
            name=${pair%%=*}
            path=${pair#*=}
            if [ ! -e "$loader_dir/lib/$name" ]; then
                cp -L "$path" "$loader_dir/lib/$name"
                next="$next
$loader_dir/lib/$name"
            fi
        done
    done
    pending=$next
done

"$script_writer" "$loader_dir" gravik gravik-launcher

tar -czf "$loader_dir.tar.gz" -C "$out" open-gravik
tar -czf "$direct_dir.tar.gz" -C "$out" open-gravik-direct
echo "Packages written to $out: open-gravik.tar.gz (loader layout), open-gravik-direct.tar.gz (direct layout)"
