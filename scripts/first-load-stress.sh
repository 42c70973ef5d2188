#!/usr/bin/env bash
# Opens the largest sessions of a home with kestrune-shot --session again and again, each run a fresh process
# whose first load must end and whose chat must load, beside busy loops that stand for a loaded machine, and
# fails on any run that does not finish ("the first load did not finish within a minute" and the like). The
# first load's end is told from thread to thread; on a loaded machine the threads take their turns in orders
# an idle one never shows, which is what the busy loops bring about.
#
#     ./scripts/first-load-stress.sh [--burn N] [--sessions N] [--home DIR] [runs] [shot]
#
# 60 runs unless told, JOBS at a time (default 2), over the N largest sessions of the home (by file size, of
# every kind; 5 unless told; KESTRUNE_HOME or yours by default, only read), in turns; --burn N runs N busy
# loops beside them (none unless told). shot is a kestrune-shot binary (build/release/tools/kestrune-shot/
# kestrune-shot unless told; ./scripts/run.sh builds it), to compare with another commit's built in a worktree.
# To keep all of it to two cores: taskset -c 6,7 ./scripts/first-load-stress.sh --burn 6 (three busy loops per
# core). The load met is printed at the start and the end.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

burn=0
largest=5
home=${KESTRUNE_HOME:-$HOME}
usage="usage: $0 [--burn N] [--sessions N] [--home DIR] [runs] [shot]"
while [ $# -gt 0 ]; do
    case $1 in
    --burn) burn=$2; shift 2 ;;
    --sessions) largest=$2; shift 2 ;;
    --home) home=$2; shift 2 ;;
    -*) echo "$usage" >&2; exit 2 ;;
    *) break ;;
    esac
done
runs=${1:-60}
shot=${2:-build/release/tools/kestrune-shot/kestrune-shot}
jobs=${JOBS:-2}
[ -x "$shot" ] || { echo "first-load-stress: build $shot first" >&2; exit 2; }

# The keys of the largest sessions, as kestrune-dump --list prints them: a session is its file or its folder.
dump=$(dirname "$shot")/../kestrune-dump/kestrune-dump
[ -x "$dump" ] || { echo "first-load-stress: build $dump first" >&2; exit 2; }
mapfile -t sessions < <("$dump" --home "$home" --list | python3 -c '
import json, os, sys
def size(path):
    if os.path.isdir(path):
        return sum(os.path.getsize(os.path.join(folder, name)) for folder, _, names in os.walk(path) for name in names)
    return os.path.getsize(path) if os.path.exists(path) else 0
listed = [(size(session["file"]), session["key"]) for project in json.load(sys.stdin)["projects"] for session in project["sessions"]]
for _, key in sorted(listed, reverse=True)[:int(sys.argv[1])]:
    print(key)
' "$largest")
[ ${#sessions[@]} -gt 0 ] || { echo "first-load-stress: no session under $home" >&2; exit 2; }

work=$(mktemp -d)
source scripts/busy-loops.sh
cleanup() {
    busy_loops_stop
    rm -rf "$work"
}
trap cleanup EXIT
busy_loops_start "$burn"
load_sampler_start
echo "first-load-stress: $shot, ${#sessions[@]} sessions, $runs runs, $jobs at a time, $burn busy loops, load $(cut -d' ' -f1 /proc/loadavg)"

# One run: the session's chat opened in a fresh process with settings and caches of its own.
open_one() {
    local run=$1 key=$2 state=$work/state-$1 status=0
    mkdir -p "$state"
    local started=$EPOCHREALTIME
    XDG_CACHE_HOME=$state/cache XDG_CONFIG_HOME=$state/config XDG_RUNTIME_DIR=$state QT_QPA_PLATFORM=offscreen \
        timeout --foreground 300 "$shot" --home "$home" --session "$key" --out "$state/shot.png" >"$state/log" 2>&1 ||
        status=$?
    local seconds
    seconds=$(echo "$EPOCHREALTIME - $started" | bc)
    if [ "$status" -ne 0 ]; then
        echo "first-load-stress: run $run ($key): FAILED (exit $status) after $seconds s"
        sed -n 1,20p "$state/log"
        touch "$work/run-$run.failed"
    else
        echo "first-load-stress: run $run: done in $seconds s"
    fi
    rm -rf "$state"
}

for run in $(seq 1 "$runs"); do
    wait_for_room "$jobs"
    open_one "$run" "${sessions[$(((run - 1) % ${#sessions[@]}))]}" &
done
wait_for_room 1
echo "first-load-stress: load $(load_met) while the runs ran"
failed=$(find "$work" -maxdepth 1 -name 'run-*.failed' | wc -l)
[ "$failed" -eq 0 ] || { echo "first-load-stress: $failed of $runs runs failed" >&2; exit 1; }
echo "first-load-stress: $runs of $runs runs finished"
