# Shared by the project's scripts: where things are and how to configure.
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
JOBS="${PLOM_JOBS:-$(nproc)}"

# ccache (when present) shares compiled objects between clones of the project:
# paths are taken relative to the clone, and the build folder is left out of the
# hash (debug builds would otherwise hash it in).
export CCACHE_BASEDIR="$ROOT"
export CCACHE_NOHASHDIR=1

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
