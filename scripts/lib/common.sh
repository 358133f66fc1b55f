# Shared helpers for scripts/run and scripts/test. Source, do not execute.
# shellcheck shell=bash disable=SC2034  # variables are used by the sourcing scripts

VELTRANO_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
VELTRANO_JOBS="${VELTRANO_JOBS:-$(nproc)}"

# ccache keeps its cache between runs in the user's cache directory.
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
# The shared precompiled headers (cmake/VeltranoPch.cmake) are only
# cacheable with these sloppiness settings.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros}"
# Hash paths relative to the checkout so that another clone of the repository
# (CI builds in a fresh one) reuses the same cache entries.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$VELTRANO_ROOT}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
mkdir -p "$CCACHE_DIR"

# veltrano_configure DIR [CMAKE_ARGS...]
# Configures DIR with Ninja unless it is already configured. An existing build
# tree is left alone: ninja re-runs CMake by itself when a CMakeLists changes.
veltrano_configure() {
    local dir="$1"
    shift
    # A tree configured before the front end was embedded is configured once
    # more, so that it picks up its front-end arguments below.
    if [[ -f "$dir/build.ninja" ]] && grep -q '^VELTRANO_FRONTEND:' "$dir/CMakeCache.txt" 2>/dev/null; then
        echo "configure: $dir already configured"
        return 0
    fi
    cmake -S "$VELTRANO_ROOT" -B "$dir" -G Ninja --log-level=WARNING "$@"
}

# veltrano_build DIR
veltrano_build() {
    ninja -C "$1" -j "$VELTRANO_JOBS"
}

# Configure arguments of the two build trees.
VELTRANO_RELEASE_DIR="$VELTRANO_ROOT/build/release"
# Both trees keep line tables only (-g1): enough for backtraces and the
# sanitizers' reports, and a fraction of the disk that full debug information
# takes (the two trees and the cache share the machine's disk with CI).
VELTRANO_RELEASE_ARGS=(
    -DCMAKE_BUILD_TYPE=RelWithDebInfo
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
)

VELTRANO_ASAN_DIR="$VELTRANO_ROOT/build/asan"
VELTRANO_ASAN_ARGS=(
    -DCMAKE_BUILD_TYPE=Debug
    "-DCMAKE_CXX_FLAGS_DEBUG=-g1 -O1"
    -DVELTRANO_SANITIZE=ON
    -DVELTRANO_BENCHMARKS=OFF
    # Embeds the page the release build made rather than building it again.
    "-DVELTRANO_FRONTEND_DIST=$VELTRANO_RELEASE_DIR/server/frontend/dist"
)

# The libFuzzer targets (fuzz/): their own tree, built with Debian's clang
# (clang 14 cannot compile libstdc++ 12's std::expected; 19 can), and the
# seconds each runs in scripts/test.
VELTRANO_FUZZ_DIR="$VELTRANO_ROOT/build/fuzz"
VELTRANO_FUZZ_CXX="${VELTRANO_FUZZ_CXX:-clang++-19}"
VELTRANO_FUZZ_SECONDS="${VELTRANO_FUZZ_SECONDS:-60}"

# The web front end: its npm project and the Node.js it needs (Vite 7).
VELTRANO_FRONTEND_DIR="$VELTRANO_ROOT/frontend"
VELTRANO_NODE_MIN="20.19.0"

# veltrano_check_node: fails with a sentence when node is missing or too old.
veltrano_check_node() {
    local version
    if ! version=$(node --version 2>/dev/null); then
        echo "Node.js is not installed; run scripts/setup." >&2
        return 1
    fi
    version="${version#v}"
    if [[ "$(printf '%s\n%s\n' "$VELTRANO_NODE_MIN" "$version" | sort -V | head -n 1)" != "$VELTRANO_NODE_MIN" ]]; then
        echo "Node.js $version is too old for the front end; it needs $VELTRANO_NODE_MIN or newer." >&2
        return 1
    fi
}
