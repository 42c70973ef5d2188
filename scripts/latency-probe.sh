#!/usr/bin/env bash
# Pages through the hardest chats to show in the release build of the application on a real X server (Xvfb),
# as a reader does with Page Up and Page Down, and prints how late its main thread answered (the
# application's latency probe: how late a 100 ms timer fires, the longest of each second).
#
#     ./scripts/latency-probe.sh [--burn N] [--pages N] [--chat runs|forms|answer|all] [--app PATH]
#
# --burn N runs N busy loops beside it (at the same priority, in one session of their own) to stand for a parallel
# build in another terminal; --app runs another build of the application (to compare with an older one); --pages is the
# number of Page Up presses and then of Page Down presses per chat (default 40). The chats come from
# hostile_chat_bench --write-home: an answer of 3,000 mixed runs ("runs"), and 256 KB of every Markdown form in
# answers of 16 KB ("forms") and in one answer ("answer").
# Needs Xvfb and xdotool, and build/release configured with -DKESTRUNE_BUILD_BENCH=ON and built with the
# targets kestrune and hostile_chat_bench.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

burn=0
pages=40
chats=all
app=build/release/src/app/kestrune
while [ $# -gt 0 ]; do
    case $1 in
    --burn) burn=$2; shift 2 ;;
    --pages) pages=$2; shift 2 ;;
    --chat) chats=$2; shift 2 ;;
    --app) app=$2; shift 2 ;;
    *) echo "usage: $0 [--burn N] [--pages N] [--chat runs|forms|answer|all] [--app PATH]" >&2; exit 2 ;;
    esac
done
writer=build/release/bench/hostile_chat_bench
for binary in "$app" "$writer"; do
    [ -x "$binary" ] || { echo "latency-probe: build $binary first" >&2; exit 2; }
done
for tool in Xvfb xdotool; do
    command -v $tool >/dev/null || { echo "latency-probe: $tool is needed" >&2; exit 2; }
done

work=$(mktemp -d)
pids=()
source scripts/busy-loops.sh
cleanup() {
    busy_loops_stop
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
"$writer" --write-home "$work/home"

display=
for n in $(seq 150 199); do
    [ -e "/tmp/.X$n-lock" ] || { display=:$n; break; }
done
[ -n "$display" ] || { echo "latency-probe: no free display number" >&2; exit 2; }
# -noreset: the server stays up whatever clients come and go before the application connects.
Xvfb "$display" -screen 0 1280x900x24 -nolisten tcp -noreset >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
export DISPLAY=$display

busy_loops_start "$burn"

# The probe's reports, one a second: "main-thread-latency TICKS MEAN_MS MAX_MS".
report=$work/probe.log
XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache KESTRUNE_HOME=$work/home KESTRUNE_LATENCY_PROBE=1 \
    QT_QPA_PLATFORM=xcb "$app" >"$report" 2>"$work/stderr.log" &
pids+=($!)
window=
for _ in $(seq 100); do
    window=$(xdotool search --onlyvisible --class kestrune 2>/dev/null | head -1) && [ -n "$window" ] && break
    sleep 0.2
done
[ -n "$window" ] || { echo "latency-probe: no window appeared" >&2; cat "$work/stderr.log" >&2; exit 1; }
xdotool windowmove "$window" 0 0 windowsize "$window" 1280 900
sleep 3 # the first load of the sidebar

# The recents list shows the newest first: the chat of runs, then the two of every form.
page() {
    local name=$1 row_y=$2 from
    sleep 1
    from=$(wc -l <"$report") # from the opening of the chat on
    xdotool mousemove --window "$window" 120 "$row_y" click 1
    sleep 4 # the chat loads, its last rows are rendered and measured, formulas are typeset
    # The keys go to the chat list: a press on the right margin of the chat, beside any text.
    xdotool mousemove --window "$window" 1255 450 click 1
    for _ in $(seq 1 "$pages"); do xdotool key Page_Up; sleep 0.15; done
    for _ in $(seq 1 "$pages"); do xdotool key Page_Down; sleep 0.15; done
    sleep 1.5
    tail -n +"$((from + 1))" "$report" | awk -v name="$name" -v burn="$burn" '
        $1 == "main-thread-latency" { ticks += $2; total += $2 * $3; if ($4 > max) max = $4 }
        END { printf "latency-probe: %-6s with %s busy loops, load average %s: mean %.1f ms, longest %.1f ms late (%d ticks)\n",
                     name, burn, la, ticks ? total / ticks : 0, max, ticks }' la="$(cut -d' ' -f1 /proc/loadavg)"
}
case $chats in
runs) page runs 76 ;;
forms) page forms 116 ;;
answer) page answer 156 ;;
all) page runs 76; page forms 116; page answer 156 ;;
esac
