#!/usr/bin/env bash
# The program itself left running with the demo's two simulated recorders live, printing once a
# minute its resident memory, threads, open descriptors and CPU, and at the end the growth after
# the first two minutes. Not part of the test run.
#   scripts/soak.sh [MINUTES]        default 30; needs an X display (DISPLAY), e.g. an Xvfb
# Environment: BUILD_DIR (build).
set -euo pipefail
cd "$(dirname "$0")/.."

MINUTES=${1:-30}
BUILD_DIR=${BUILD_DIR:-build}
if [ -z "${DISPLAY:-}" ]; then
    echo "No display: start one (Xvfb :99 -screen 0 1920x1080x24 &) and set DISPLAY." >&2
    exit 2
fi
for tool in xdotool python3; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/deps.sh)" >&2; exit 2; }
done

export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/zux2-ccache}
export CCACHE_BASEDIR=$PWD
cmake -S . -B "$BUILD_DIR" -G Ninja ${CMAKE_ARGS:-} >/dev/null
cmake --build "$BUILD_DIR" -j "${JOBS:-4}" --target zux2 zux2_demo_sites zux2_fixtures >/dev/null

ROOT=$PWD
SOAK_HOME=$(mktemp -d "${TMPDIR:-/tmp}/zux2-soak.XXXXXX")
PIDS=()
APP_PID=""
cleanup() {
    [ -n "$APP_PID" ] && kill "$APP_PID" 2>/dev/null || true
    for pid in "${PIDS[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    [ -n "$APP_PID" ] && wait "$APP_PID" 2>/dev/null || true
    for pid in "${PIDS[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    [ -n "${KEEP_SOAK_HOME:-}" ] && echo "kept $SOAK_HOME" || rm -rf "$SOAK_HOME"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

start_sim() {
    local script=$1 name=$2
    python3 "$ROOT/tests/sim/$script" --host 127.0.0.1 --port 0 \
        --fixture "$ROOT/$BUILD_DIR/fixtures/cif_25fps.h264" \
        >"$SOAK_HOME/$name.out" 2>"$SOAK_HOME/$name.err" &
    PIDS+=($!)
}
sim_port() {
    local name=$1
    for _ in $(seq 1 300); do
        if grep -q '^PORT ' "$SOAK_HOME/$name.out" 2>/dev/null; then
            sed -n 's/^PORT \([0-9]*\)$/\1/p' "$SOAK_HOME/$name.out" | head -n1
            return 0
        fi
        sleep 0.1
    done
    echo "The $name simulator did not start:" >&2
    cat "$SOAK_HOME/$name.err" >&2
    return 1
}

start_sim harlo/harlo_sim.py harlo
start_sim pinetron/pinetron_sim.py pinetron
HARLO_PORT=$(sim_port harlo)
PINETRON_PORT=$(sim_port pinetron)
HOME=$SOAK_HOME "$BUILD_DIR/tests/mainwindow/zux2_demo_sites" "$HARLO_PORT" "$PINETRON_PORT"

(cd "$BUILD_DIR" && HOME=$SOAK_HOME exec ./zux2 >"$SOAK_HOME/zux2.out" 2>&1) &
APP_PID=$!
# The login dialog: the demo account's password is filled in already; its "Login" button sits
# at the same place in the dialog whatever the dialog's position. Automatic connection then
# opens both sites on the wall.
WINDOW=""
for _ in $(seq 1 300); do
    WINDOW=$(xdotool search --pid "$APP_PID" --onlyvisible 2>/dev/null | head -n1 || true)
    [ -n "$WINDOW" ] && break
    sleep 0.2
done
if [ -z "$WINDOW" ]; then
    echo "The program showed no window" >&2
    exit 1
fi
sleep 3
eval "$(xdotool getwindowgeometry --shell "$WINDOW")"
xdotool mousemove $((X + WIDTH * 615 / 1000)) $((Y + HEIGHT * 49 / 100)) click 1
sleep 10
if ! kill -0 "$APP_PID" 2>/dev/null; then
    echo "The program ended at the login" >&2
    exit 1
fi
# Where OpenGL rasterizes on the processor the program says once that it draws without it.
for box in $(xdotool search --pid "$APP_PID" --onlyvisible --name '^Caution$' 2>/dev/null || true); do
    eval "$(xdotool getwindowgeometry --shell "$box")"
    xdotool mousemove $((X + WIDTH - 30)) $((Y + HEIGHT - 20)) click 1
    sleep 2
done

# The program's process: the subshell above execs it.
ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$APP_PID/stat"; }
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$APP_PID/status"; }
threads() { ls "/proc/$APP_PID/task" | wc -l; }
fds() { ls "/proc/$APP_PID/fd" | wc -l; }

echo "minute  RSS(MB)  threads  fds  CPU(% of a core, last minute)"
base_rss=0 base_threads=0 base_fds=0
last_cpu=$(cpu_ticks)
for m in $(seq 1 "$MINUTES"); do
    sleep 60
    if ! kill -0 "$APP_PID" 2>/dev/null; then
        echo "The program ended after $m minutes" >&2
        exit 1
    fi
    now_cpu=$(cpu_ticks)
    cpu=$(( (now_cpu - last_cpu) * 100 / (60 * ticks) ))
    last_cpu=$now_cpu
    rss=$(rss_kb) thr=$(threads) fd=$(fds)
    printf "%6d  %7d  %7d  %4d  %3d\n" "$m" $((rss / 1024)) "$thr" "$fd" "$cpu"
    if [ "$m" = 2 ]; then
        base_rss=$rss base_threads=$thr base_fds=$fd
    fi
done
if [ "$MINUTES" -gt 2 ]; then
    awk -v r0="$base_rss" -v r1="$rss" -v t0="$base_threads" -v t1="$thr" -v f0="$base_fds" \
        -v f1="$fd" 'BEGIN { printf "growth after minute 2: RSS %+.2f%%, threads %+.2f%%, descriptors %+.2f%%\n",
        100 * (r1 - r0) / r0, 100 * (t1 - t0) / t0, 100 * (f1 - f0) / f0 }'
fi
