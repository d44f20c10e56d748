#!/usr/bin/env bash
# Runs the whole suite N times (default 3) with twice as many parallel tests as cores while a
# CPU burner of ours keeps every core busy, and reports each test that failed at least once.
# A test that passes here passes on a loaded 2-core CI machine too.
#   scripts/stress.sh            three runs
#   scripts/stress.sh 5 -L sim   five runs; extra arguments go to ctest
# Environment: BUILD_DIR (build), JOBS (2 x cores), BURNERS (cores), JOBS_BUILD (cores).
set -euo pipefail
cd "$(dirname "$0")/.."

RUNS=3
if [[ ${1:-} =~ ^[0-9]+$ ]]; then
    RUNS=$1
    shift
fi
CORES=$(nproc)
BUILD_DIR=${BUILD_DIR:-build}
JOBS=${JOBS:-$((2 * CORES))}
BURNERS=${BURNERS:-$CORES}

# The build itself is not under stress: only the runs are.
scripts/deps.sh
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/zux2-ccache}
export CCACHE_BASEDIR=$PWD
# shellcheck disable=SC2086
cmake -S . -B "$BUILD_DIR" -G Ninja ${CMAKE_ARGS:-} >/dev/null
cmake --build "$BUILD_DIR" -j "${JOBS_BUILD:-$CORES}"

LOG_DIR=$BUILD_DIR/stress
rm -rf "$LOG_DIR"
mkdir -p "$LOG_DIR"

# One busy loop per core and the running ctest, ended by their process ids when the script
# ends however it ends.
burners=()
ctest_pid=""
stop_burners() {
    [ -n "$ctest_pid" ] && kill "$ctest_pid" 2>/dev/null || true
    for pid in "${burners[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${burners[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    burners=()
}
trap stop_burners EXIT
trap 'exit 130' INT TERM
for _ in $(seq "$BURNERS"); do
    bash -c 'while :; do :; done' &
    burners+=($!)
done
echo "stress: $RUNS runs of ctest -j$JOBS beside $BURNERS CPU burners on $CORES cores"

declare -A failures=()
for run in $(seq "$RUNS"); do
    log=$LOG_DIR/run-$run.log
    start=$SECONDS
    # ctest fails when a test does; what failed is read from its list instead.
    rm -f "$BUILD_DIR/Testing/Temporary/LastTestsFailed.log"
    (cd "$BUILD_DIR" && exec ctest -j "$JOBS" --timeout 900 --output-on-failure "$@") >"$log" 2>&1 &
    ctest_pid=$!
    wait "$ctest_pid" || true
    ctest_pid=""
    summary=$(grep -E "tests passed|tests failed" "$log" | tail -n 1 || true)
    echo "run $run: ${summary:-no summary (see $log)} in $((SECONDS - start)) s"
    if ! grep -qE "tests passed|tests failed" "$log"; then
        failures["(ctest did not finish)"]=$((${failures["(ctest did not finish)"]:-0} + 1))
    fi
    if [ -f "$BUILD_DIR/Testing/Temporary/LastTestsFailed.log" ]; then
        while IFS=: read -r _ name; do
            [ -n "$name" ] || continue
            failures[$name]=$((${failures[$name]:-0} + 1))
            echo "  failed: $name"
        done <"$BUILD_DIR/Testing/Temporary/LastTestsFailed.log"
    fi
done
stop_burners

if [ ${#failures[@]} -eq 0 ]; then
    echo "stress: every test passed in all $RUNS runs"
    exit 0
fi
echo "stress: tests that failed at least once (logs in $LOG_DIR):"
for name in "${!failures[@]}"; do
    echo "  $name: failed in ${failures[$name]} of $RUNS runs"
done | sort
exit 1
