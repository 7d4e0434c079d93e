#!/bin/sh
# Sets up a fresh Debian 12 machine, builds PLOM and starts the standalone program.
# Works on a desktop and under xvfb-run. Arguments are passed to the program.
set -eu
. "$(dirname "$0")/common.sh"

"$ROOT/scripts/install-deps.sh"
configure_build "$ROOT/build-release" Release -DPLOM_BUILD_TESTS=OFF -DPLOM_BUILD_BENCHMARKS=OFF
cmake --build "$ROOT/build-release" --target PLOM_Standalone -j"$JOBS"

exec "$ROOT/build-release/targets/plom/PLOM_artefacts/Release/Standalone/PLOM" "$@"
