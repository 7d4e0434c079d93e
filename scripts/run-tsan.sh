#!/bin/sh
# Builds every test under ThreadSanitizer (Debug, -O1) and runs the whole suite
# on an Xvfb display; the first data race fails its test. Too slow for the
# test command on a small CI machine, so it runs on its own.
# Arguments go to ctest (e.g. -R SampleRateConversion).
set -eu
. "$(dirname "$0")/common.sh"

"$ROOT/scripts/install-deps.sh"

echo "== build (Debug, ThreadSanitizer)"
configure_build "$ROOT/build-tsan" Debug -DPLOM_SANITIZE=thread -DPLOM_BUILD_BENCHMARKS=OFF
cmake --build "$ROOT/build-tsan" -j"$JOBS"

echo "== tests (ThreadSanitizer)"
# Races inside JUCE, GLib and GTK that are not ours are listed, with reasons,
# in the suppressions file; races in our own code are fixed, never listed.
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$ROOT/tests/tsan-suppressions.txt" \
    xvfb-run -a -s "-screen 0 1280x800x24" \
    ctest --test-dir "$ROOT/build-tsan" --output-on-failure -j"$JOBS" --timeout 900 "$@"
