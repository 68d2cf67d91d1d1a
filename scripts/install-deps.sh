#!/bin/sh
# Installs the Debian packages the build, the tests and the benchmarks need.
# Idempotent: does nothing when everything is present. xfonts-base: SDL's X11
# message box draws with X core fonts, and Xvfb has none without it. python3-vdf:
# an independent reader and writer of Steam's shortcuts files for the tests.
# e2fsprogs: the slow drive of the progress tests is an ext4 image on a loop device.
set -eu

PACKAGES="cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev
libssl-dev openssl libsdl2-dev libx11-dev dolphin-emu zenity kdialog xterm xvfb xauth xfonts-base xdotool x11-apps x11-utils imagemagick
file util-linux e2fsprogs busybox-static time zip strace bindfs
zlib1g-dev libzstd-dev liblzma-dev libbz2-dev wit desktop-file-utils libglib2.0-bin python3-vdf
weston libdecor-0-plugin-1-cairo"

missing=""
for package in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $package"
    fi
done
[ -z "$missing" ] && exit 0

echo "Installing:$missing"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
# sudo resets the environment, so the variable goes through env to reach apt.
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get update
# shellcheck disable=SC2086
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
