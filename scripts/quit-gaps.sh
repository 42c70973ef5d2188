#!/usr/bin/env bash
# The longest stretches of processor time that the program's threads go without asking whether the quit has begun:
# the quit waits for every background task, and a task can only end at such a check. Runs the program of the release
# build on one core under perf, with a probe on kestrune::quitRequested() that notes where it was called from and
# the scheduler's switches on that core, through the first load and the indexing after it of a large home, then
# quits it; for each stretch between two checks of one thread, the time that thread was on the processor. Prints the
# longest, each with the function that checked before it and the one that checked after it (a check inlined into a
# function is named by that function) and the places its samples fell in, the longest still open when the program
# ended, and the threads that never checked.
#
#     taskset -c 6 ./scripts/quit-gaps.sh [--seconds N] [--top N] [home]
#
# The core is the first one the script may run on (pin it with taskset). The program runs N seconds (60 unless
# told) on the home given, or on a generated one of 40,000 sessions (as quit-probe.sh --during-load), with settings
# and a search index of its own, then quits. BUILD=build/... runs another build's program (build/release unless
# told; ./scripts/run.sh builds it); a sanitizer build's stretches are longer by its own cost. The time a stretch
# takes on a loaded machine is its processor time times the share of a core its thread gets: with three busy loops
# per core, about 4 for a thread of normal priority and about 29 for the index builds, which run at nice 10.
# SAMPLES_PER_SECOND sets how often the processor is sampled (500 unless told). Needs perf and the right to add a
# probe (root).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

seconds=60
top=15
while [ $# -gt 0 ]; do
    case $1 in
    --seconds) seconds=$2; shift 2 ;;
    --top) top=$2; shift 2 ;;
    -*) echo "usage: $0 [--seconds N] [--top N] [home]" >&2; exit 2 ;;
    *) break ;;
    esac
done
home=${1:-}
binary=$(realpath "${BUILD:-build/release}/src/app/kestrune")
[ -x "$binary" ] || { echo "quit-gaps: build $binary first" >&2; exit 2; }
command -v perf >/dev/null || { echo "quit-gaps: perf is needed" >&2; exit 2; }
core=$(python3 -c 'import os; print(min(os.sched_getaffinity(0)))')

work=$(mktemp -d)
event=quitgaps$$
cleanup() {
    perf probe -q -d "probe_kestrune:$event" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
# At the function's first instruction the return address is on top of the stack: the caller.
perf probe -q -x "$binary" --no-demangle --add "$event=_ZN8kestrune13quitRequestedEv caller=+0(%sp):x64" ||
    { echo "quit-gaps: no probe could be added on $binary" >&2; exit 2; }
if [ -z "$home" ]; then
    home=$work/home
    ./scripts/large-home.sh "$home" 200 200 3
fi
mkdir -p "$work/state"
echo "quit-gaps: $binary on core $core for $seconds s, load $(cut -d' ' -f1 /proc/loadavg)"
# The processor's samples carry their stacks, to say where a long stretch went: through the unwinding tables in the
# release build, which keeps no frame pointers, through the frame pointers in the others (the sanitizer build).
call_graph=fp
[ "${BUILD:-build/release}" != build/release ] || call_graph="dwarf,stack-size=16384"
perf record -q -C "$core" -e "probe_kestrune:$event" -e sched:sched_switch \
    -e "cpu-clock/freq=${SAMPLES_PER_SECOND:-500},call-graph=$call_graph/" -o "$work/perf.data" -- \
    taskset -c "$core" env XDG_CONFIG_HOME="$work/state/config" XDG_CACHE_HOME="$work/state/cache" \
    KESTRUNE_HOME="$home" KESTRUNE_QUIT_AFTER_MS=$((seconds * 1000)) QT_QPA_PLATFORM=offscreen \
    "$binary" >"$work/log" 2>&1 || { echo "quit-gaps: the program failed:" >&2; cat "$work/log" >&2; exit 1; }
perf script -i "$work/perf.data" --show-mmap-events -F comm,pid,tid,time,event,trace,ip,sym,dso 2>/dev/null >"$work/events"
readelf -lW "$binary" >"$work/segments"
nm -C -n --defined-only "$binary" >"$work/symbols"

python3 - "$work" "$binary" "$top" "${SAMPLES_PER_SECOND:-500}" <<'EOF'
import bisect, collections, re, sys

work, binary, top, rate = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4])

# A caller's address, through the binary's mappings and loaded segments, to the function that holds it.
segments = []
for line in open(f"{work}/segments"):
    fields = line.split()
    if fields and fields[0] == "LOAD":
        segments.append((int(fields[1], 16), int(fields[2], 16), int(fields[4], 16)))
symbols = []
for line in open(f"{work}/symbols"):
    address, kind, name = line.rstrip("\n").split(" ", 2)
    if kind in "tTwW":
        symbols.append((int(address, 16), name))
addresses = [address for address, _ in symbols]
mappings = []  # (start, end, file offset) of the binary in the program


def caller(value):
    address = int(value, 16)
    for start, end, offset in mappings:
        if start <= address < end:
            offset += address - start
            for file_offset, virtual, size in segments:
                if file_offset <= offset < file_offset + size:
                    at = bisect.bisect_right(addresses, offset - file_offset + virtual) - 1
                    return symbols[at][1] if at >= 0 else "?"
    return "?"


def short(name):
    name = re.sub(r"\+0x[0-9a-f]+$", "", name.strip())
    return name if len(name) <= 150 else name[:147] + "..."


header = re.compile(r"^\s*(.+?)\s+(-?\d+)/(\d+)\s+([\d.]+):\s+(\S+?):\s(.*)$")
mmap = re.compile(r"PERF_RECORD_MMAP2? (\d+)/\d+: \[0x([0-9a-f]+)\(0x([0-9a-f]+)\) @ (0x[0-9a-f]+|0) .*\]: \S+ (.*)$")
switch = re.compile(r"prev_pid=(\d+) .* ==> next_comm=.* next_pid=(\d+)")
frame = re.compile(r"^\t\s*[0-9a-f]+ (.*) \((.*)\)$")

program = None
since = {}  # tid -> on the processor since
used = {}  # tid -> processor time since its last check, before `since`
last = {}  # tid -> (caller of its last check, when)
names = {}
stretches = []  # (processor time, wall time, tid, start, end, caller before, caller after)
samples = collections.defaultdict(list)  # tid -> [(time, frames)]
current = None  # the frames of the sample being read

for line in open(f"{work}/events", errors="replace"):
    if current is not None:
        found = frame.match(line)
        if found:
            current.append(found.groups())
            continue
        current = None
    found = mmap.search(line)
    if found:
        pid, start, length, offset, path = found.groups()
        if path.strip() == binary:
            program = int(pid)
            mappings.append((int(start, 16), int(start, 16) + int(length, 16), int(offset, 16)))
        continue
    found = header.match(line)
    if not found:
        continue
    comm, pid, tid, time, event, trace = found.groups()
    pid, tid, time = int(pid), int(tid), float(time)
    if event == "sched:sched_switch":
        found = switch.search(trace)
        if found:
            previous, following = int(found.group(1)), int(found.group(2))
            if previous in since:
                used[previous] = used.get(previous, 0.0) + time - since.pop(previous)
            since[following] = time
        continue
    # The main thread is not waited for: the quit runs on it.
    if pid != program or tid == program:
        continue
    names[tid] = comm.strip()
    if event.startswith("cpu-clock"):
        current = []
        samples[tid].append((time, current))
        continue
    where = caller(re.search(r"caller=(0x[0-9a-f]+)", trace).group(1))
    spent = used.get(tid, 0.0) + time - since.get(tid, time)
    if tid in last:
        stretches.append((spent, time - last[tid][1], tid, last[tid][1], time, last[tid][0], where))
    used[tid], since[tid], last[tid] = 0.0, time, (where, time)
for tid, (before, checked) in last.items():
    if used.get(tid, 0.0) > 0:
        stretches.append((used[tid], None, tid, checked, float("inf"), before, None))


def where_it_went(tid, start, end):
    """The commonest places of the thread's samples in (start, end]: the function running and the program's own
    functions under it."""
    places = collections.Counter()
    for time, frames in samples.get(tid, []):
        if start < time <= end and frames:
            own = [short(symbol) for symbol, dso in frames if dso == binary][:3]
            places[short(frames[0][0]) + (" | " + " < ".join(own) if own else "")] += 1
    return places


print(f"quit-gaps: {len(stretches)} stretches between checks in {len(last)} threads; the longest in processor time:")
seen = set()
shown = 0
for spent, wall, tid, start, end, before, after in sorted(stretches, key=lambda stretch: stretch[0], reverse=True):
    key = (names[tid], before, after)
    if key in seen:
        continue
    seen.add(key)
    shown += 1
    print(f"{spent * 1000:9.1f} ms on the processor ({'to the end' if wall is None else f'{wall * 1000:.1f} ms wall'})"
          f" in {names[tid]}")
    print(f"      after  {short(before)}")
    print(f"      until  {short(after) if after else '(none: the thread checked no more)'}")
    for place, count in where_it_went(tid, start, end).most_common(3):
        print(f"      {count / rate * 1000:6.0f} ms in {place}")
    if shown >= top:
        break

unchecked = {tid: taken for tid, taken in samples.items() if tid not in last}
if unchecked:
    print("quit-gaps: threads of the program that never checked, by processor time:")
    for tid, taken in sorted(unchecked.items(), key=lambda item: len(item[1]), reverse=True)[:top]:
        print(f"{len(taken) / rate * 1000:9.0f} ms in {names[tid]} ({tid})")
        for place, count in where_it_went(tid, 0, float("inf")).most_common(3):
            print(f"      {count / rate * 1000:6.0f} ms in {place}")
EOF
grep -E '^(first-load-finished|stop-waited)' "$work/log" | sed 's/^/quit-gaps: /' || true
