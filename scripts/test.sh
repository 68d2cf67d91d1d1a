#!/bin/sh
# Builds and runs the whole test suite: scripts/test.sh [dev|asan|clang]
set -eu
cd "$(dirname "$0")/.."
preset="${1:-dev}"
sh scripts/install-deps.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
# A failed test prints its output and fails the run: a test that fails now and
# then is a fault to mend, not to retry. The one exception, run on its own and
# given a second run:
# - the scaled Wayland window: on a loaded machine libdecor's title bar sometimes
#   shows on the nested weston, and its border covers the outermost pixel of the
#   window's header band, which the test measures (neither is the launcher's).
RETRIED='^GraphicalInstallTest\.OnAScaledWaylandOutputTheWindowIsDrawnAtTheCompositorsScale$'
run_suite() {
    ctest --preset "$preset" --parallel 2 --output-on-failure -E "$RETRIED"
    ctest --preset "$preset" --output-on-failure -R "$RETRIED" --repeat until-pass:2
}
run_suite

# Then once more with each other SHA-256 form this processor has, since every hash
# of a run goes through the one form chosen at its start. Not under the sanitizers:
# the SHA-256 tests already run every form there, and the forms differ only in
# arithmetic.
if [ "$preset" = dev ]; then
    forms=$(build/dev/tools/gravik-sha256-forms)
    for form in $(echo "$forms" | tail -n +2); do
        echo "The whole suite with the $form form of SHA-256:"
        GRAVIK_SHA256_FORM="$form" run_suite
    done
fi
