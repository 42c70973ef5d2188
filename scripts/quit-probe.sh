#!/usr/bin/env bash
# Quits the application (the sanitizer build) while it still reads a large home folder, again and again, and
# fails on any sanitizer report, leak or unclean exit: quitting must stop and wait for the background work,
# then tear everything down in order.
#
#     ./scripts/quit-probe.sh [runs] [home]
#         quits as soon as the first sidebar row is painted (KESTRUNE_STARTUP_PROBE), which on a large home is
#         long before the scan ends (default: 10 runs over a generated home of 12,000 sessions)
#     ./scripts/quit-probe.sh --during-load [runs] [home]
#         chooses Quit, as Ctrl+Q does, at a random moment from QUIT_FROM_MS to QUIT_WITHIN_MS after launch,
#         by default from the start to half as long again as the first load takes (measured first), so
#         that some quits meet the load's last callbacks and some the indexing after it; JOBS runs at a time
#         (default 3), each with an index of its own to build (default: 300 runs over a generated home of
#         40,000 sessions)
#     ./scripts/quit-probe.sh --real-key [runs] [home]
#         as --during-load, but with the window on a real X server, an Xvfb per run, and Quit chosen by a real
#         Ctrl+Q that xdotool types into it (as soon as the window is up when the moment chosen comes earlier);
#         the window counts as gone once the server has unmapped it, or the frame a window manager put around it,
#         as another client of the server sees it (default: 15 runs of the release build; BUILD=build/sanitize
#         for the other); WM=openbox runs that window manager on each server
#
# A generated home also holds the stores of the tests' fixture home, of every kind of agent.
#
# With LATE_THREADS_MS set, each thread the program starts waits a random 0 to LATE_THREADS_MS milliseconds
# before it runs (a small library preloaded into the program): that widens the races between a quit and the
# threads started just before or during it, such as a thread that only gets to run while the process exits.
#
# Each run reports how long after the moment Quit was chosen (the key typed) the window was gone and the process had ended, and
# the longest the main thread let a 100 ms timer wait before that (its longest turn, near enough); the last
# lines sum them up. WINDOW_WITHIN_MS and EXIT_WITHIN_MS, when set, fail a run that took longer.
#
# BUILD=build/release quits the release build instead (./scripts/run.sh builds it). --burn N runs N busy loops
# beside the runs (at the same priority) to stand for other work on the machine; the load the runs met is
# printed at the start and the end.
#
# A report fails its run whatever the exit status: a report made on another thread while the main thread
# ends the process can leave the status at 0.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

mode=first-row
burn=0
while [ $# -gt 0 ]; do
    case $1 in
    --during-load) mode=during-load; shift ;;
    --real-key) mode=real-key; shift ;;
    --burn) burn=$2; shift 2 ;;
    *) break ;;
    esac
done
if [ "$mode" != first-row ]; then
    runs=${1:-300}
    [ "$mode" = during-load ] || runs=${1:-15}
    projects=200
    sessions=200
    lines=3
else
    runs=${1:-10}
    projects=120
    sessions=100
    lines=20
fi
home=${2:-}
jobs=${JOBS:-3}
build=build/sanitize
[ "$mode" != real-key ] || build=build/release
binary=${BUILD:-$build}/src/app/kestrune
[ -x "$binary" ] || { echo "quit-probe: build $binary first" >&2; exit 2; }
if [ "$mode" = real-key ]; then
    for tool in Xvfb xdotool xprop cc ${WM:-}; do
        command -v $tool >/dev/null || { echo "quit-probe: $tool is needed" >&2; exit 2; }
    done
    # A sanitizer build reports libdbus's buffer at every quit on a real display.
    export LSAN_OPTIONS="suppressions=$PWD/tests/lsan_desktop.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
fi

work=$(mktemp -d)
source scripts/busy-loops.sh
cleanup() {
    busy_loops_stop
    rm -rf "$work"
}
trap cleanup EXIT
busy_loops_start "$burn"
load_sampler_start
echo "quit-probe: $binary, load $(cut -d' ' -f1 /proc/loadavg)"
if [ -z "$home" ]; then
    home=$work/home
    ./scripts/large-home.sh "$home" "$projects" "$sessions" "$lines"
fi

preload=()
if [ -n "${LATE_THREADS_MS:-}" ]; then
    cc -shared -fPIC -O1 -o "$work/late-threads.so" -x c - -ldl <<'EOF'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

typedef int (*Create)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
struct start { void *(*routine)(void *); void *argument; unsigned delay; };

__attribute__((constructor)) static void seed(void) { srand((unsigned)getpid() ^ (unsigned)time(NULL)); }

static void *late(void *raw)
{
    struct start start = *(struct start *)raw;
    free(raw);
    usleep(start.delay);
    return start.routine(start.argument);
}

int pthread_create(pthread_t *thread, const pthread_attr_t *attributes, void *(*routine)(void *), void *argument)
{
    static Create real;
    if (!real)
        real = (Create)dlsym(RTLD_NEXT, "pthread_create");
    struct start *start = malloc(sizeof *start);
    start->routine = routine;
    start->argument = argument;
    start->delay = (unsigned)(rand() % (atoi(getenv("LATE_THREADS_MS")) + 1)) * 1000u;
    return real(thread, attributes, late, start);
}
EOF
    preload=(LD_PRELOAD="$work/late-threads.so")
fi

# How long the first load takes, in milliseconds, with JOBS runs at once as below: runs that report its end
# and are then ended; the longest.
first_load_ms() {
    local -a pids
    for calibration in $(seq 1 "$jobs"); do
        env XDG_CONFIG_HOME="$work/first-load-$calibration/config" XDG_CACHE_HOME="$work/first-load-$calibration/cache" \
            KESTRUNE_HOME="$home" KESTRUNE_QUIT_AFTER_MS=600000 QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 \
            "$binary" >"$work/first-load-$calibration.log" 2>&1 &
        pids+=($!)
    done
    for _ in $(seq 1 3000); do
        [ "$(grep -l '^first-load-finished ' "$work"/first-load-*.log | wc -l)" -lt "$jobs" ] || break
        sleep 0.1
    done
    kill "${pids[@]}" 2>/dev/null || true
    wait "${pids[@]}" 2>/dev/null || true
    rm -rf "$work"/first-load-*/
    sed -n 's/^first-load-finished //p' "$work"/first-load-*.log | sort -n | tail -1 | grep . ||
        { echo "quit-probe: the first load did not end" >&2; exit 1; }
}

# For --real-key: prints "watching" once it listens to the window given and to the frame a window manager
# put around it, if any, then, once the server has unmapped or destroyed either, when (milliseconds since 1970).
if [ "$mode" = real-key ]; then
    cc -O1 -o "$work/window-gone" -x c - -lX11 <<'EOF'
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static int now(void)
{
    struct timespec time;
    clock_gettime(CLOCK_REALTIME, &time);
    printf("%lld\n", (long long)time.tv_sec * 1000 + time.tv_nsec / 1000000);
    return 0;
}

int main(int argc, char **argv)
{
    Display *display = argc == 2 ? XOpenDisplay(NULL) : NULL;
    if (!display)
        return 2;
    Window window = (Window)strtoul(argv[1], NULL, 0);
    XSelectInput(display, window, StructureNotifyMask);
    // The frame: the ancestor that is a child of the root window.
    for (;;) {
        Window root, parent, *children = NULL;
        unsigned count = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &count))
            break;
        if (children)
            XFree(children);
        if (parent == root || parent == 0)
            break;
        window = parent;
        XSelectInput(display, window, StructureNotifyMask);
    }
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state == IsUnmapped)
        return now();
    printf("watching\n");
    fflush(stdout);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == UnmapNotify || event.type == DestroyNotify)
            return now();
    }
}
EOF
fi

from=${QUIT_FROM_MS:-0}
within=${QUIT_WITHIN_MS:-}
if [ "$mode" != first-row ] && [ -z "$within" ]; then
    load=$(first_load_ms)
    within=$((load * 3 / 2))
    echo "quit-probe: the first load took $load ms; quitting from $from to $within ms after launch"
fi
[ "$mode" = first-row ] || [ "$within" -gt "$from" ] || { echo "quit-probe: QUIT_WITHIN_MS <= QUIT_FROM_MS" >&2; exit 2; }

# The system clock in milliseconds since 1970, into the variable named, without starting a process.
now_ms() {
    local micro=${EPOCHREALTIME/[.,]/}
    printf -v "$1" '%d' $((micro / 1000))
}

# For --real-key, one run: the program ($@ is its environment) on an X server of its own, its window given the
# keyboard and Ctrl+Q typed into it at_ms after launch, or once the window is up when that is later; the
# program's output in the log, then when the key was typed and when the server had unmapped the window, as
# "quit-due MS" and "window-hidden MS". Sets ended (the caller's) to when the program ended; its exit status.
run_with_key() {
    local run=$1 log=$2 at_ms=$3 display= status=0
    shift 3
    # Runs at once differ in run % 100, so they never pick the same number.
    for base in 300 400 500 600 700 800; do
        [ -e "/tmp/.X$((base + run % 100))-lock" ] || { display=:$((base + run % 100)); break; }
    done
    [ -n "$display" ] || { echo "quit-probe: no free display number" >"$log"; return 1; }
    Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp -noreset >/dev/null 2>&1 &
    local server=$!
    for _ in $(seq 600); do
        [ -e "/tmp/.X11-unix/X${display#:}" ] && break
        sleep 0.05
    done
    local manager=
    if [ -n "${WM:-}" ]; then
        DISPLAY=$display "$WM" >/dev/null 2>&1 &
        manager=$!
        for _ in $(seq 200); do
            xprop -display "$display" -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
            sleep 0.05
        done
    fi
    local launched
    now_ms launched
    env DISPLAY="$display" "$@" QT_QPA_PLATFORM=xcb timeout --foreground 120 "$binary" >"$log" 2>&1 &
    local program=$!
    local window=
    for _ in $(seq 1200); do
        window=$(DISPLAY=$display xdotool search --onlyvisible --class kestrune 2>/dev/null | head -1) || true
        [ -z "$window" ] && kill -0 "$program" 2>/dev/null || break
        sleep 0.05
    done
    local due= hidden=
    if [ -n "$window" ]; then
        # The keyboard: a window manager gives it to the window it activates; without one, the window takes it.
        if [ -n "$manager" ]; then
            DISPLAY=$display timeout 10 xdotool windowactivate --sync "$window" || true
        else
            DISPLAY=$display timeout 10 xdotool windowfocus --sync "$window" || true
        fi
        DISPLAY=$display "$work/window-gone" "$window" >"$work/gone-$run" &
        local watcher=$!
        for _ in $(seq 200); do
            [ -s "$work/gone-$run" ] && break
            sleep 0.05
        done
        local wait_ms
        now_ms wait_ms
        wait_ms=$((launched + at_ms - wait_ms))
        [ "$wait_ms" -le 0 ] || sleep "$((wait_ms / 1000)).$(printf '%03d' $((wait_ms % 1000)))"
        # A program that ended before the key (the time limit) quit on its own: no quit is timed.
        if kill -0 "$program" 2>/dev/null; then
            now_ms due
            DISPLAY=$display xdotool key ctrl+q || true
        fi
        wait "$program" || status=$?
        now_ms ended
        wait "$watcher" || true
        hidden=$(grep -v watching "$work/gone-$run") || true
    else
        echo "quit-probe: no window came up" >>"$log"
        kill "$program" 2>/dev/null || true
        wait "$program" || true
        now_ms ended
        status=1
    fi
    if [ -n "$manager" ]; then
        kill "$manager" 2>/dev/null || true
        wait "$manager" 2>/dev/null || true
    fi
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    [ -z "$due" ] || echo "quit-due $due" >>"$log"
    [ -z "$hidden" ] || echo "window-hidden $hidden" >>"$log"
    return "$status"
}

# One run: its exit status, and its output in run-N.log; a failed run leaves run-N.failed.
probe() {
    local run=$1 log=$work/run-$1.log status=0 ended
    local -a quit=(KESTRUNE_STARTUP_PROBE=1)
    [ "$mode" = first-row ] || quit=(KESTRUNE_QUIT_AFTER_MS=$((from + (RANDOM * 32768 + RANDOM) % (within - from))))
    mkdir -p "$work/state-$run"
    local -a environment=(XDG_CONFIG_HOME="$work/state-$run/config" XDG_CACHE_HOME="$work/state-$run/cache"
                          KESTRUNE_HOME="$home" "${preload[@]}" KESTRUNE_LATENCY_PROBE=1
                          ASAN_OPTIONS=detect_leaks=1:abort_on_error=1)
    if [ "$mode" = real-key ]; then
        run_with_key "$run" "$log" "${quit[0]#*=}" "${environment[@]}" || status=$?
        quit=("Ctrl+Q ${quit[0]#*=} ms after launch")
    else
        # In the foreground: the run stays in the probe's process group, so that stopping the probe stops it.
        env "${environment[@]}" "${quit[@]}" QT_QPA_PLATFORM=offscreen timeout --foreground 120 "$binary" >"$log" 2>&1 ||
            status=$?
        now_ms ended
    fi
    rm -rf "$work/state-$run"
    # Milliseconds from the moment Quit was due to the window hidden and to the process ended; the longest wait
    # of the main thread's timer before.
    local due hidden window=- exited=- turn
    due=$(sed -n 's/^quit-due //p' "$log")
    hidden=$(sed -n 's/^window-hidden //p' "$log")
    turn=$(awk '$1 == "main-thread-latency" && $4 > longest { longest = $4 } END { printf "%d", longest }' "$log")
    if [ -n "$due" ]; then
        exited=$((ended - due))
        [ -z "$hidden" ] || window=$((hidden - due))
        echo "$window $exited $turn" >"$work/run-$run.times"
    fi
    local timing="longest turn $turn ms"
    [ -z "$due" ] || timing="window gone after $window ms, ended after $exited ms, $timing"
    if [ -n "$due" ] && [ -n "${WINDOW_WITHIN_MS:-}" ] && { [ "$window" = - ] || [ "$window" -gt "$WINDOW_WITHIN_MS" ]; }; then
        echo "quit-probe: run $run: $timing: the window stayed over $WINDOW_WITHIN_MS ms"
        [ "$status" -ne 0 ] || status=1
    fi
    if [ -n "${EXIT_WITHIN_MS:-}" ] && [ "$exited" != - ] && [ "$exited" -gt "$EXIT_WITHIN_MS" ]; then
        echo "quit-probe: run $run: $timing: the process ended after over $EXIT_WITHIN_MS ms"
        [ "$status" -ne 0 ] || status=1
    fi
    # Work still running at quit makes the program end without tearing down: no orderly quit either.
    local reports="Sanitizer\|runtime error\|Background work still running at quit"
    if [ "$status" -ne 0 ] || grep -q "$reports" "$log"; then
        echo "quit-probe: run $run (${quit[*]}): FAILED (exit $status)"
        # The report where there is one, else the start of the output. A run failed only by its times has none:
        # grep finds nothing, which must not end this run's shell before it counts the failure.
        local first
        first=$(grep -n -m1 "$reports" "$log" | cut -d: -f1) || true
        sed -n "${first:-1},$((${first:-1} + 59))p" "$log"
        touch "$work/run-$run.failed"
    else
        local loaded
        loaded=$(sed -n 's/^first-load-finished \(.*\)/, first load ended at \1 ms/p' "$log")
        echo "quit-probe: run $run (${quit[*]}$loaded): clean, $timing"
    fi
}

# The median and the longest of one column of the runs' times, and how many runs exceeded a bound.
summary() {
    local column=$1 what=$2 bound=$3
    # Runs that quit on their first row measure no quit.
    compgen -G "$work/run-*.times" >/dev/null || return 0
    cat "$work"/run-*.times | awk -v c="$column" '$c != "-" { print $c }' | sort -n | awk -v what="$what" -v bound="$bound" '
        { value[NR] = $1; if ($1 > bound) over++ }
        END { if (NR) printf "quit-probe: %s: median %d ms, longest %d ms, %d of %d over %d ms\n", what, value[int((NR + 1) / 2)], value[NR], over, NR, bound }'
}

for run in $(seq 1 "$runs"); do
    wait_for_room "$jobs"
    probe "$run" &
done
wait_for_room 1
echo "quit-probe: load $(load_met) while the runs ran"
summary 1 "window gone after the quit" "${WINDOW_WITHIN_MS:-500}"
summary 2 "process ended after the quit" "${EXIT_WITHIN_MS:-3000}"
summary 3 "longest turn of the main thread before the quit" 100
# How long after the stop request each owner of background work was found idle ("stop-waited" lines: each wait
# begins when the one before it ended, so the first owner that takes long is the one that kept the others).
cat "$work"/run-*.log | awk '$1 == "stop-waited" { name = $3; for (i = 4; i <= NF; i++) name = name " " $i; print name "\t" $2 }' |
    sort -t "$(printf '\t')" -k1,1 -k2,2n | awk -F '\t' '
        function report() { if (n || busy) printf "quit-probe: %s idle after the stop: median %s ms, longest %s ms, %d of %d busy at the deadline\n", owner, n ? value[int((n + 1) / 2)] : "-", n ? value[n] : "-", busy, n + busy }
        $1 != owner { report(); owner = $1; n = 0; busy = 0 }
        $2 == "-" { busy++; next }
        { value[++n] = $2 }
        END { report() }'
failed=$(find "$work" -maxdepth 1 -name 'run-*.failed' | wc -l)
[ "$failed" -eq 0 ] || { echo "quit-probe: $failed of $runs runs failed" >&2; exit 1; }
echo "quit-probe: $runs of $runs runs quit cleanly"
