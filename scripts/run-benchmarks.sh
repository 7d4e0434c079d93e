#!/bin/sh
# Builds the benchmarks in Release and runs them. Arguments go to Google Benchmark
# (e.g. --benchmark_filter=Engine).
set -eu
. "$(dirname "$0")/common.sh"

"$ROOT/scripts/install-deps.sh"
configure_build "$ROOT/build-release" Release -DPLOM_BUILD_TESTS=OFF
cmake --build "$ROOT/build-release" --target plom_bench -j"$JOBS"
exec "$ROOT/build-release/bench/plom_bench" "$@"
