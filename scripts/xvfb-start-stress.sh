#!/usr/bin/env bash
# Starts the application again and again, each time on a fresh X server of its own that resets when its last
# client leaves (a bare Xvfb, as test and screenshot harnesses run it), and fails on any start that does not
# reach its first sidebar row: a connection the start-up opens and closes before Qt has its own lets the
# server reset in between, and Qt then finds no display.
#
#     ./scripts/xvfb-start-stress.sh [runs] [binary]   (default: 40 runs of build/release, else build/sanitize)
#
# JOBS runs that many at once (default 1, at most 50), for a start-up under load.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

runs=${1:-40}
binary=${2:-}
if [ -z "$binary" ]; then
    for candidate in build/release/src/app/kestrune build/sanitize/src/app/kestrune; do
        [ -x "$candidate" ] && { binary=$candidate; break; }
    done
fi
[ -n "$binary" ] && [ -x "$binary" ] || { echo "xvfb-start-stress: build the program first" >&2; exit 2; }
command -v Xvfb >/dev/null || { echo "xvfb-start-stress: Xvfb is needed (scripts/setup.sh installs it)" >&2; exit 2; }
jobs=${JOBS:-1}
[ "$jobs" -ge 1 ] && [ "$jobs" -le 50 ] || { echo "xvfb-start-stress: JOBS must be 1 to 50" >&2; exit 2; }
home=$PWD/tests/fixtures/home
# A sanitizer build reports libdbus's buffer at every quit on a real display.
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan_desktop.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One start: prints "clean" or what went wrong, and the log when it failed. The server is started as test and
# screenshot harnesses start it: the program starts once the server's socket is there, which may be before the
# server has finished starting.
start() {
    local run=$1 folder=$work/run-$1 display=""
    mkdir -p "$folder"
    # Runs at once differ in run % 100, so they never pick the same number.
    for base in 300 400 500 600 700 800; do
        local number=$((base + run % 100))
        [ -e "/tmp/.X$number-lock" ] || { display=$number; break; }
    done
    [ -n "$display" ] || { echo "xvfb-start-stress: run $run: no free display number"; return 1; }
    Xvfb ":$display" -nolisten tcp -screen 0 1280x800x24 >/dev/null 2>&1 &
    local server=$!
    for _ in $(seq 600); do
        [ -e "/tmp/.X11-unix/X$display" ] && break
        sleep 0.05
    done
    if [ ! -e "/tmp/.X11-unix/X$display" ]; then
        kill "$server" 2>/dev/null || true
        wait "$server" 2>/dev/null || true
        echo "xvfb-start-stress: run $run: Xvfb did not start on :$display"
        return 1
    fi
    local status=0
    env -u WAYLAND_DISPLAY -u WAYLAND_SOCKET -u QT_QPA_PLATFORM -u XDG_SESSION_TYPE DISPLAY=":$display" \
        XDG_CONFIG_HOME="$folder/config" XDG_CACHE_HOME="$folder/cache" KESTRUNE_HOME="$home" \
        KESTRUNE_STARTUP_PROBE=1 timeout 120 "$binary" >"$folder/log" 2>&1 || status=$?
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    if [ "$status" -ne 0 ] || ! grep -q '^first-row-painted' "$folder/log"; then
        echo "xvfb-start-stress: run $run on :$display: FAILED (exit $status)"
        grep -v '^QStandardPaths: XDG_RUNTIME_DIR' "$folder/log" | sed -n '1,10p'
        return 1
    fi
    echo "xvfb-start-stress: run $run: clean"
}

failed=0
pids=()
for run in $(seq 1 "$runs"); do
    start "$run" >"$work/result-$run" &
    pids+=($!)
    if [ "${#pids[@]}" -ge "$jobs" ]; then
        wait "${pids[0]}" || true
        pids=("${pids[@]:1}")
    fi
done
for pid in "${pids[@]}"; do
    wait "$pid" || true
done
for run in $(seq 1 "$runs"); do
    cat "$work/result-$run"
    grep -q ': clean$' "$work/result-$run" || failed=$((failed + 1))
done
[ "$failed" -eq 0 ] || { echo "xvfb-start-stress: $failed of $runs starts failed" >&2; exit 1; }
echo "xvfb-start-stress: $runs of $runs starts reached their first row"
