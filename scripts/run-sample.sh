#!/bin/sh
# The launcher's main job on the project's own sample disc: builds, makes the
# sample disc and the package as players receive it, then runs the packaged
# launcher from the command line into a scratch install folder, with the image
# check on. The stand-in game starts at the end and says so.
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release
work="build/sample-run"
rm -rf "$work"
mkdir -p "$work"
sh scripts/make-package.sh build/release "$work/package" >/dev/null
build/release/tools/make-sample-disc --region usa "$work/mobrik-usa.iso"
exec "$work/package/open-gravik/gravik-launcher" --rom "$work/mobrik-usa.iso" --install-dir "$work/install"
