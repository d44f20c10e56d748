#!/usr/bin/env bash
# Builds the libFuzzer programs (clang, ASan and UBSan) in a build folder of their own and runs
# each for MINUTES (default 10) on a copy of its seed corpus, as many at once as JOBS (the
# number of cores). Stops at the first finding and prints the reproducer's path; replay one with
#   build-libfuzzer/tests/<folder>/<Target>_libfuzzer <reproducer>
#   scripts/fuzz.sh [MINUTES]
#   scripts/fuzz.sh --build-only     (what scripts/test.sh runs: compile, run nothing)
# A target without its program or its seeds, or one that ends before libFuzzer has started, stops
# the script with a non-zero exit naming it; the program and the seeds are checked with
# --build-only too, so scripts/test.sh fails on them.
# Environment: FUZZ_BUILD_DIR (build-libfuzzer), JOBS (cores), FUZZ_TARGETS (a regex of names).
set -euo pipefail
cd "$(dirname "$0")/.."

FUZZ_BUILD_DIR=${FUZZ_BUILD_DIR:-build-libfuzzer}
JOBS=${JOBS:-$(nproc)}
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/zux2-ccache}
export CCACHE_BASEDIR=$PWD

build_only=0
MINUTES=10
case "${1:-}" in
--build-only) build_only=1 ;;
"") ;;
*)
    [[ $1 =~ ^[0-9]+$ ]] || { echo "usage: scripts/fuzz.sh [MINUTES] | --build-only" >&2; exit 2; }
    MINUTES=$1
    ;;
esac

if [ ! -f "$FUZZ_BUILD_DIR/CMakeCache.txt" ]; then
    CC=clang CXX=clang++ cmake -S . -B "$FUZZ_BUILD_DIR" -G Ninja -DZUX2_LIBFUZZER=ON \
        -DZUX2_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
else
    cmake "$FUZZ_BUILD_DIR" >/dev/null
fi
cmake --build "$FUZZ_BUILD_DIR" -j "$JOBS" --target zux2_libfuzzers

# "<name> <program> <seed corpus>" per target, written by the build.
mapfile -t targets < <(grep -E "^(${FUZZ_TARGETS:-.*}) " "$FUZZ_BUILD_DIR/libfuzzers.txt")

# Every target has its program and, when it names one, a seed corpus with something in it: a
# corpus the build did not make would otherwise only show as a campaign that never starts.
unready=0
for line in "${targets[@]}"; do
    read -r name program seeds <<<"$line"
    if [ ! -x "$program" ]; then
        echo "fuzz: $name cannot start: its program $program was not built" >&2
        unready=1
    elif [ -n "$seeds" ] && [ -z "$(ls -A "$seeds" 2>/dev/null)" ]; then
        echo "fuzz: $name cannot start: its seed corpus $seeds is missing or empty" >&2
        unready=1
    fi
done
[ "$unready" = 0 ] || exit 1
[ "$build_only" = 1 ] && exit 0

OUT=$FUZZ_BUILD_DIR/fuzz-run
rm -rf "$OUT"
mkdir -p "$OUT"
echo "fuzz: ${#targets[@]} targets, $MINUTES min each, $JOBS at a time; logs in $OUT"

pids=()
stop_all() {
    for pid in "${pids[@]}"; do
        pkill -TERM -P "$pid" 2>/dev/null || true
        kill "$pid" 2>/dev/null || true
    done
}
trap stop_all EXIT

# One campaign: the seeds are copied, so what libFuzzer adds stays out of the source tree. It
# always leaves its exit status in <name>.rc, and the reason in <name>.nostart when the program
# could not be run at all.
campaign() {
    local name=$1 program=$2 seeds=$3
    local corpus=$OUT/$name/corpus rc=0
    if ! mkdir -p "$corpus" 2>"$OUT/$name.log" ||
        { [ -n "$seeds" ] && ! cp -r "$seeds"/. "$corpus"/ 2>"$OUT/$name.log"; }; then
        echo "its seeds could not be copied from ${seeds:-?}: $(head -n 1 "$OUT/$name.log")" \
            >"$OUT/$name.nostart"
        echo 1 >"$OUT/$name.rc"
        return
    fi
    "$program" "$corpus" -max_total_time=$((MINUTES * 60)) -timeout=10 -rss_limit_mb=4096 \
        -print_final_stats=1 -artifact_prefix="$OUT/$name/" >"$OUT/$name.log" 2>&1 || rc=$?
    echo "$rc" >"$OUT/$name.rc"
}

# Prints the outcome of a finished campaign; false on a finding or on a target that never
# started.
check() {
    local name=$1 rate artifact
    if [ -f "$OUT/$name.nostart" ]; then
        echo "fuzz: $name could not start: $(cat "$OUT/$name.nostart")" >&2
        return 1
    fi
    rate=$(grep -oE 'stat::average_exec_per_sec: *[0-9]+' "$OUT/$name.log" | grep -oE '[0-9]+$' || true)
    artifact=$(find "$OUT/$name" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' \
        -o -name 'oom-*' \) | head -n 1)
    # A unit reported slow, or timed out, while every core was busy is timed again alone: only
    # one that is still slow is a finding. (A time-out ends that campaign early.)
    local slow
    slow=$(find "$OUT/$name" -maxdepth 1 -type f \( -name 'timeout-*' -o -name 'slow-unit-*' \) |
        head -n 1)
    if [ -z "$artifact" ] && [ -n "$slow" ]; then
        local program ms elapsed
        program=$(grep -E "^$name " "$FUZZ_BUILD_DIR/libfuzzers.txt" | cut -d' ' -f2)
        # libFuzzer's own time for the unit: the program's start-up (a target may start dozens
        # of threads in its first call) is no part of it. A unit that never ends counts 120 s.
        ms=$(timeout 120 "$program" "$slow" 2>&1 | grep -aoE 'Executed .* in [0-9]+ ms' |
            grep -oE '[0-9]+ ms$' | grep -oE '^[0-9]+' || true)
        elapsed=$(((${ms:-120000} + 999) / 1000))
        if [ "$elapsed" -lt 5 ]; then
            echo "  $name: a unit was slow only under load (${ms} ms alone: $slow)"
            [ -n "$rate" ] || echo "  $name: its campaign ended at that unit"
            return 0
        fi
        artifact=$slow
    fi
    if [ "$(cat "$OUT/$name.rc")" = 0 ] && [ -z "$artifact" ]; then
        echo "  $name: nothing found (${rate:-?} inputs/s)"
        return 0
    fi
    # libFuzzer says INITED once it has read the corpus; a program that failed before that with
    # nothing to reproduce (a missing library, a bad flag) never fuzzed anything.
    if [ -z "$artifact" ] && ! grep -q 'INITED' "$OUT/$name.log"; then
        local last
        last=$(tail -n 1 "$OUT/$name.log")
        echo "fuzz: $name could not start (exit $(cat "$OUT/$name.rc")): $last" \
            "(log $OUT/$name.log)" >&2
        return 1
    fi
    echo "fuzz: finding in $name: ${artifact:-no reproducer written} (log $OUT/$name.log)"
    return 1
}

running=()
declare -A pid_of=()
next=0
failed=0
while :; do
    still=()
    for name in "${running[@]}"; do
        # Whether the campaign has ended is asked before its result is looked for, so a result
        # written just before it ended is not missed.
        ended=0
        kill -0 "${pid_of[$name]}" 2>/dev/null || ended=1
        if [ -f "$OUT/$name.rc" ]; then
            check "$name" || failed=1
        elif [ "$ended" = 1 ]; then
            echo "fuzz: $name could not start: its campaign ended without a result" \
                "(log $OUT/$name.log)" >&2
            failed=1
        else
            still+=("$name")
        fi
    done
    running=("${still[@]}")
    [ "$failed" = 1 ] && exit 1
    if [ "$next" -lt "${#targets[@]}" ] && [ "${#running[@]}" -lt "$JOBS" ]; then
        read -r name program seeds <<<"${targets[$next]}"
        next=$((next + 1))
        campaign "$name" "$program" "$seeds" &
        pids+=($!)
        pid_of[$name]=$!
        running+=("$name")
        continue
    fi
    [ "${#running[@]}" -eq 0 ] && break
    sleep 1
done
echo "fuzz: no findings"
