#!/bin/sh
# Validates every VST3 bundle of a build with pluginval at strictness 10, its
# editor tests on an Xvfb display started here. Any failure fails the run.
#   run-pluginval.sh <build dir> <build type>
# pluginval comes from ../shared/tools beside the repository.
set -eu
. "$(dirname "$0")/common.sh"

build="${1:?usage: run-pluginval.sh <build dir> <build type>}"
config="${2:?usage: run-pluginval.sh <build dir> <build type>}"

# The bundles to validate, relative to the build folder: one a line.
bundles="
targets/plom/PLOM_artefacts/$config/VST3/PLOM.vst3
targets/bridge/PLOMBridge_artefacts/$config/VST3/PLOM Bridge.vst3
"

pluginval="$ROOT/../shared/tools/pluginval.sh"
if [ ! -x "$pluginval" ]; then
    echo "run-pluginval: $pluginval is missing" >&2
    exit 1
fi

# The plug-ins write settings and a library folder under HOME: give them a
# scratch one, and keep pluginval's unpacked binary in the usual cache.
export XDG_CACHE_HOME="${XDG_CACHE_HOME:-$HOME/.cache}"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT INT TERM
mkdir -p "$build/pluginval"

failed=0
# One bundle a line: names may hold spaces.
while IFS= read -r bundle; do
    [ -n "$bundle" ] || continue
    path="$build/$bundle"
    name=$(basename "$bundle" .vst3)
    log="$build/pluginval/$name.log"
    start=$(date +%s)

    if [ ! -d "$path" ]; then
        echo "pluginval $name: FAILED, no bundle at $path"
        failed=1
        continue
    fi

    if HOME="$scratch" xvfb-run -a -s "-screen 0 1280x800x24" \
        "$pluginval" --strictness-level 10 --validate "$path" >"$log" 2>&1; then
        echo "pluginval $name: passed in $(($(date +%s) - start)) s (log: $log)"
    else
        echo "pluginval $name: FAILED after $(($(date +%s) - start)) s; the end of $log:"
        tail -n 60 "$log"
        failed=1
    fi
done <<EOF
$bundles
EOF

exit "$failed"
