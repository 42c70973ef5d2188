# Sourced by the stress and probe scripts: busy loops that stand for other work on the machine, the load they and
# the runs make, and the runs kept to JOBS at a time beside them. The script sets work (a folder of its own) first,
# and calls busy_loops_stop from its cleanup.
#
#     busy_loops_start N    N busy loops at the script's priority, all in one session of their own, as a build
#                           started in another terminal: the scheduler shares the processor between sessions first
#     load_sampler_start    the one-minute load average every ten seconds, for load_met
#     load_met              "LOW-HIGH": the lowest and highest load sampled so far
#     wait_for_room N       returns once fewer than N runs this script started in the background are running
#     busy_loops_stop       the loops and the sampler gone

busy_loops=
load_sampler=
background_helpers=0

busy_loops_start() {
    [ "$1" -gt 0 ] || return 0
    setsid bash -c 'for _ in $(seq 1 "$1"); do bash -c "while :; do :; done" & done; wait' busy-loops "$1" \
        >/dev/null 2>&1 &
    busy_loops=$!
    background_helpers=$((background_helpers + 1))
}

# Away from the script's output, which a sleep left running when the script ends would otherwise hold open for
# whoever reads it.
load_sampler_start() {
    ( while :; do cut -d' ' -f1 /proc/loadavg >>"$work/load"; sleep 10; done ) >/dev/null 2>&1 &
    load_sampler=$!
    background_helpers=$((background_helpers + 1))
}

load_met() {
    echo "$(sort -n "$work/load" | head -1)-$(sort -n "$work/load" | tail -1)"
}

wait_for_room() {
    while [ "$(jobs -rp | wc -l)" -ge $(($1 + background_helpers)) ]; do
        wait -n || true
    done
}

busy_loops_stop() {
    [ -z "$busy_loops" ] || kill -- "-$busy_loops" 2>/dev/null || true
    [ -z "$load_sampler" ] || kill "$load_sampler" 2>/dev/null || true
}
