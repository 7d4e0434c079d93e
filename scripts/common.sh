# Shared by the project's scripts: where things are and how to configure.
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
JOBS="${PLOM_JOBS:-$(nproc)}"

# ccache (when present) shares compiled objects between clones of the project.
export CCACHE_BASEDIR="$ROOT"

# configure_build <build dir> <build type> [extra cmake arguments...]
configure_build() {
    dir="$1"; type="$2"; shift 2
    linker=""
    if command -v mold >/dev/null 2>&1; then
        linker="-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=mold -DCMAKE_MODULE_LINKER_FLAGS=-fuse-ld=mold -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=mold"
    fi
    # shellcheck disable=SC2086
    cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" $linker "$@"
}
