#!/bin/sh
# The launcher's main job on the project's own sample disc: builds, makes the
# sample disc, and installs it from the command line into a scratch folder.
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release
work="build/sample-run"
rm -rf "$work"
mkdir -p "$work"
build/release/tools/make-sample-disc --region usa "$work/mobrik-usa.iso"
build/release/launcher/gravik-launcher --rom "$work/mobrik-usa.iso" --install-dir "$work/install"
