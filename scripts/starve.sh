#!/usr/bin/env bash
# Runs a command starved of the processor, as a test meets a loaded CI machine: on one core shared with busy
# loops, at idle priority, so that any of its threads can wait tens or hundreds of milliseconds for its turn. A
# test whose bounds depend on scheduling fails here within a few repeats; one that uses an injected clock or
# bounds that do not depend on scheduling passes, only slower.
#
#     HOGS=4 CORE=7 ./scripts/starve.sh build/sanitize/tests/loading/loading_tests --gtest_filter='DataLoader.*' --gtest_repeat=5
set -euo pipefail
if [ $# -eq 0 ]; then
    echo "usage: [HOGS=n] [CORE=c] $0 COMMAND [ARGUMENT ...]" >&2
    exit 2
fi
core=${CORE:-$(($(nproc) - 1))}
hogs=()
stop_hogs() {
    if [ ${#hogs[@]} -gt 0 ]; then
        kill "${hogs[@]}" 2>/dev/null || true
        wait "${hogs[@]}" 2>/dev/null || true
    fi
}
trap stop_hogs EXIT
for _ in $(seq 1 "${HOGS:-4}"); do
    taskset -c "$core" sh -c 'while :; do :; done' &
    hogs+=($!)
done
status=0
taskset -c "$core" chrt --idle 0 "$@" || status=$?
exit "$status"
