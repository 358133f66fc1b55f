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

# The build trees are the configure presets of CMakePresets.json (the fuzz
# targets': fuzz/CMakePresets.json), so that an editor, a newcomer's
# `cmake --preset NAME` and these scripts build the same trees.
VELTRANO_RELEASE_DIR="$VELTRANO_ROOT/build/release"
VELTRANO_ASAN_DIR="$VELTRANO_ROOT/build/asan"
VELTRANO_TSAN_DIR="$VELTRANO_ROOT/build/tsan"
VELTRANO_FUZZ_DIR="$VELTRANO_ROOT/build/fuzz"

# veltrano_configure PRESET [SOURCE_DIR [CMAKE_ARGS...]]
# Configures the tree of PRESET (from SOURCE_DIR's presets, the checkout's by
# default) unless it is already configured. An existing build tree is left
# alone: ninja re-runs CMake by itself when a CMakeLists changes.
veltrano_configure() {
    local preset="$1" source="${2:-$VELTRANO_ROOT}"
    shift $(($# < 2 ? $# : 2))
    local dir="$VELTRANO_ROOT/build/$preset"
    # A tree configured before the presets set every option is configured
    # once more, so that it picks them up.
    if [[ -f "$dir/build.ninja" ]] && grep -q '^VELTRANO_WERROR:' "$dir/CMakeCache.txt" 2>/dev/null; then
        echo "configure: $dir already configured"
        return 0
    fi
    (cd "$source" && cmake --preset "$preset" --log-level=WARNING "$@")
}

# veltrano_build DIR [TARGET...]
veltrano_build() {
    local dir="$1"
    shift
    ninja -C "$dir" -j "$VELTRANO_JOBS" "$@"
}

# The libFuzzer targets are built with Debian's clang (clang 14 cannot
# compile libstdc++ 12's std::expected; 19 can; fuzz/CMakePresets.json names
# it, VELTRANO_FUZZ_CXX another); each runs this many seconds in scripts/test.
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
