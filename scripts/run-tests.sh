#!/bin/sh
# Sets up a fresh Debian 12 machine, checks the sources' format, builds
# everything and runs every test: first the normal build, then the whole suite
# again under ASan+UBSan, built optimised and without assertions so code that
# needs them to build or pass is caught; pluginval checks the Debug build's
# VST3 bundles.
# Window tests run on an Xvfb display started here.
#   --quick   skip the sanitizer pass
set -eu
. "$(dirname "$0")/common.sh"

quick=0
[ "${1:-}" = "--quick" ] && quick=1

"$ROOT/scripts/install-deps.sh"

echo "== format"
"$ROOT/scripts/check-format.sh"

run_suite() {
    dir="$1"
    xvfb-run -a -s "-screen 0 1280x800x24" \
        ctest --test-dir "$dir" --output-on-failure -j"$JOBS" --timeout 300
}

echo "== build (Debug)"
configure_build "$ROOT/build" Debug
cmake --build "$ROOT/build" -j"$JOBS"
echo "== tests (Debug)"
run_suite "$ROOT/build"
echo "== pluginval (Debug)"
"$ROOT/scripts/run-pluginval.sh" "$ROOT/build" Debug

if [ "$quick" -eq 0 ]; then
    # Optimised and without assertions: code that builds or works only with
    # assertions and DBG enabled fails here. Benchmarks are compiled, not run.
    echo "== build (RelWithDebInfo, ASan+UBSan)"
    configure_build "$ROOT/build-asan" RelWithDebInfo -DPLOM_SANITIZE=ON -DPLOM_BUILD_BENCHMARKS=ON
    cmake --build "$ROOT/build-asan" -j"$JOBS"
    echo "== tests (ASan+UBSan)"
    ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:strict_init_order=1" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
        run_suite "$ROOT/build-asan"
fi
