#!/usr/bin/env bash
# What opening a chat costs in processor time, for two builds run in turns in one sitting: for each session,
# kestrune-shot --session of the one build and of the other, RUNS times, each in a fresh process with caches
# and settings of its own. Prints each run's user+system and wall time, then per build and session the
# median and the range, and the load average at the start and at the end. Run-to-run noise on a shared
# machine is large: compare builds only within one sitting.
#
#     ./scripts/open-cost.sh [--runs N] [--home DIR] [--sessions N | --session ID ...] OLD_SHOT NEW_SHOT
#
# OLD_SHOT and NEW_SHOT are kestrune-shot binaries of Release builds (the one of another commit comes from a
# worktree: `git worktree add ../old COMMIT`, then the release configuration of docs/architecture.md and
# `cmake --build build/release --target kestrune-shot`). Without --session, the N largest Claude sessions of
# the home (by file size; 5 unless told) are opened. The home is only read. Each run's page faults and context
# switches are printed too: on a virtual machine whose page tables the hypervisor keeps, a page fault costs tens of
# microseconds of system time, and an open of a large chat takes some ten thousand.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

runs=5
home=${KESTRUNE_HOME:-$HOME}
largest=5
sessions=()
usage="usage: $0 [--runs N] [--home DIR] [--sessions N | --session ID ...] OLD_SHOT NEW_SHOT"
while [ $# -gt 0 ]; do
    case $1 in
    --runs) runs=$2; shift 2 ;;
    --home) home=$2; shift 2 ;;
    --sessions) largest=$2; shift 2 ;;
    --session) sessions+=("$2"); shift 2 ;;
    -*) echo "$usage" >&2; exit 2 ;;
    *) break ;;
    esac
done
[ $# -eq 2 ] || { echo "$usage" >&2; exit 2; }
builds=("$1" "$2")
for binary in "${builds[@]}"; do
    [ -x "$binary" ] || { echo "open-cost: $binary is not a program" >&2; exit 2; }
done
if [ ${#sessions[@]} -eq 0 ]; then
    while read -r path; do
        sessions+=("$(basename "$path" .jsonl)")
    done < <(find "$home/.claude/projects" -name '*.jsonl' -printf '%s %p\n' 2>/dev/null | sort -n | tail -n "$largest" |
        cut -d' ' -f2-)
fi
[ ${#sessions[@]} -gt 0 ] || { echo "open-cost: no Claude session under $home/.claude/projects" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
results=$work/results
echo "open-cost: load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
for run in $(seq 1 "$runs"); do
    # Which build goes first changes from run to run, so that neither always meets what the other left (the
    # files in memory, the processor's clock).
    order="0 1"
    [ $((run % 2)) -eq 1 ] || order="1 0"
    for session in "${sessions[@]}"; do
        for build in $order; do
            state=$work/state-$build
            rm -rf "$state"
            mkdir -p "$state"
            XDG_CACHE_HOME=$state/cache XDG_CONFIG_HOME=$state/config XDG_RUNTIME_DIR=$state QT_QPA_PLATFORM=offscreen \
                /usr/bin/time -f '%U %S %e %R %w %c' -o "$state/time" \
                "${builds[$build]}" --home "$home" --session "$session" --out "$state/shot.png" >/dev/null 2>&1 ||
                { echo "open-cost: ${builds[$build]} failed on $session" >&2; exit 1; }
            read -r user system wall faults waits preemptions <"$state/time"
            cpu=$(echo "$user + $system" | bc)
            switches=$((waits + preemptions))
            echo "$build $session $cpu $wall $faults $switches" >>"$results"
            printf 'run %d %-5s %s: %5.2f s user+sys (%s + %s), %5.2f s wall, %d page faults, %d switches\n' "$run" \
                "$([ "$build" = 0 ] && echo old || echo new)" "$session" "$cpu" "$user" "$system" "$wall" "$faults" \
                "$switches"
        done
    done
done
echo "open-cost: load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
summary() { # build session column format [unit]
    awk -v b="$1" -v s="$2" -v c="$3" '$1 == b && $2 == s { print $c }' "$results" | sort -n |
        awk -v f="$4" -v u="${5:-}" '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
                                                        printf "median " f u " (" f "-" f ")", m, v[1], v[NR] }'
}
for session in "${sessions[@]}"; do
    echo "$session"
    for build in 0 1; do
        printf '  %s user+sys %s, wall %s, page faults %s, switches %s\n' \
            "$([ "$build" = 0 ] && echo old || echo new)" "$(summary "$build" "$session" 3 %.2f ' s')" \
            "$(summary "$build" "$session" 4 %.2f ' s')" "$(summary "$build" "$session" 5 %d)" \
            "$(summary "$build" "$session" 6 %d)"
    done
done
awk '{ cpu[$1] += $3; wall[$1] += $4; n[$1]++ }
     END { printf "all sessions: old %.2f s user+sys and %.2f s wall a run, new %.2f s and %.2f s (%+.0f%% user+sys)\n",
                  cpu[0] / n[0], wall[0] / n[0], cpu[1] / n[1], wall[1] / n[1], 100 * (cpu[1] - cpu[0]) / cpu[0] }' "$results"
