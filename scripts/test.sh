#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
#   BUILD_DIR=build-asan CMAKE_ARGS="-DSANITIZE=address,undefined" scripts/test.sh
#   scripts/test.sh -R Storage      (extra arguments go to ctest)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh

BUILD_DIR=${BUILD_DIR:-build}
JOBS=${JOBS:-$(nproc)}
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/zux2-ccache}
export CCACHE_BASEDIR=$PWD
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}

# shellcheck disable=SC2086
cmake -S . -B "$BUILD_DIR" -G Ninja ${CMAKE_ARGS:-} >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS"
# The libFuzzer programs are compiled too (clang, a build folder of their own), so they cannot
# rot; scripts/fuzz.sh runs them. LIBFUZZER=0 skips this.
if [ "${LIBFUZZER:-1}" != 0 ]; then
    JOBS=$JOBS scripts/fuzz.sh --build-only
fi

cd "$BUILD_DIR"
ctest --output-on-failure -j "$JOBS" --timeout 900 "$@"
