#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it.
#   scripts/run.sh --demo   the same on a throw-away home with two simulated recorders
set -euo pipefail
cd "$(dirname "$0")/.."

DEMO=0
if [ "${1:-}" = "--demo" ]; then
    DEMO=1
    shift
fi

# Nothing to show the program on: say so before minutes of installing and building.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "No display found. Start the program on a display, or in a virtual one:"
    echo "    xvfb-run -a scripts/run.sh $([ "$DEMO" = 1 ] && echo --demo)"
    exit 1
fi

scripts/deps.sh

BUILD_DIR=${BUILD_DIR:-build}
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/zux2-ccache}
export CCACHE_BASEDIR=$PWD
cmake -S . -B "$BUILD_DIR" -G Ninja ${CMAKE_ARGS:-} >/dev/null
if [ "$DEMO" = 1 ]; then
    cmake --build "$BUILD_DIR" -j "$(nproc)" --target zux2 zux2_demo_sites zux2_fixtures
else
    cmake --build "$BUILD_DIR" -j "$(nproc)" --target zux2
fi

if [ "$DEMO" = 0 ]; then
    # The style sheet (css/style.css, copied into the build folder) and the on-screen images are
    # looked up below the working folder.
    cd "$BUILD_DIR"
    exec ./zux2 "$@"
fi

# --demo: the Harlo and Pinetron simulators on 127.0.0.1, a home of its own whose user "admin"
# holds one site for each, the program there; everything goes again when the program ends.
ROOT=$PWD
BUILD_PATH=$(cd "$BUILD_DIR" && pwd) # BUILD_DIR may be given relative or absolute
DEMO_HOME=$(mktemp -d "${TMPDIR:-/tmp}/zux2-demo.XXXXXX")
SIM_PIDS=()
cleanup() {
    for pid in "${SIM_PIDS[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${SIM_PIDS[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$DEMO_HOME"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Starts a simulator on a free port, in this shell so that its process is ours to stop.
start_sim() {
    local script=$1 name=$2
    python3 "$ROOT/tests/sim/$script" --host 127.0.0.1 --port 0 \
        --fixture "$BUILD_PATH/fixtures/cif_25fps.h264" \
        >"$DEMO_HOME/$name.out" 2>"$DEMO_HOME/$name.err" &
    SIM_PIDS+=($!)
}

# The port a simulator prints once it listens.
sim_port() {
    local name=$1 pid=$2
    for _ in $(seq 1 300); do
        if grep -q '^PORT ' "$DEMO_HOME/$name.out" 2>/dev/null; then
            sed -n 's/^PORT \([0-9]*\)$/\1/p' "$DEMO_HOME/$name.out" | head -n1
            return 0
        fi
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "The $name simulator did not start:" >&2
    cat "$DEMO_HOME/$name.err" >&2
    return 1
}

start_sim harlo/harlo_sim.py harlo
start_sim pinetron/pinetron_sim.py pinetron
HARLO_PORT=$(sim_port harlo "${SIM_PIDS[0]}")
PINETRON_PORT=$(sim_port pinetron "${SIM_PIDS[1]}")
# The simulators' own account, which the demo sites hold; printed so that a site removed in the
# site manager can be added again by hand.
DEMO_USER=admin
DEMO_PASSWORD=1234
HOME=$DEMO_HOME "$BUILD_PATH/tests/mainwindow/zux2_demo_sites" "$HARLO_PORT" "$PINETRON_PORT" \
    "$DEMO_USER" "$DEMO_PASSWORD"
echo "Demo recorders (user name \"$DEMO_USER\", password \"$DEMO_PASSWORD\"):"
echo "    Harlo    127.0.0.1 port $HARLO_PORT"
echo "    Pinetron 127.0.0.1 port $PINETRON_PORT"
echo "Log in as \"admin\" with the initial password; the two sites are in the tree."
cd "$BUILD_DIR"
HOME=$DEMO_HOME ./zux2 "$@"
