#!/usr/bin/env bash
# Runs each test program of a build whole, in one process with no filter, as a newcomer runs one: CTest runs
# every suite in a process of its own, which hides what one suite leaves behind for the next (a quit request,
# a sanitizer's state). JOBS programs at a time; a sanitizer report fails its program whatever the exit status.
#
#     JOBS=3 ./scripts/test-whole.sh build/sanitize           # after scripts/test.sh
#     JOBS=3 ./scripts/test-whole.sh build/tsan threads       # after scripts/test-threads.sh: its programs
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build=${1:?usage: test-whole.sh BUILD_DIR [LABEL]}
label=${2:-}
jobs=${JOBS:-$(nproc)}

# The programs behind the build's tests (of the label, when one is given), from CTest's own list.
mapfile -t programs < <(ctest --test-dir "$build" --show-only=json-v1 ${label:+-L "$label"} | python3 -c '
import json, sys
print("\n".join(sorted({test["command"][0] for test in json.load(sys.stdin)["tests"]
                        if test.get("command") and test["command"][0].endswith("_tests")})))')
[ "${#programs[@]}" -gt 0 ] || { echo "test-whole: no test programs in $build" >&2; exit 2; }

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
run() {
    local program=$1 log status=0
    log=$logs/$(basename "$program").log
    KESTRUNE_TESTING=1 timeout 3600 "$program" >"$log" 2>&1 || status=$?
    if [ "$status" -ne 0 ] || grep -qE "ERROR: AddressSanitizer|ERROR: LeakSanitizer|WARNING: ThreadSanitizer|SUMMARY: UndefinedBehaviorSanitizer" "$log"; then
        echo "test-whole: $program: FAILED (exit $status)"
        grep -E "^\[  FAILED  \]|Sanitizer" "$log" | head -20
        tail -5 "$log"
        touch "$log.failed"
    else
        echo "test-whole: $program: $(grep -m1 '^\[  PASSED  \]' "$log")"
    fi
}
for program in "${programs[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
        wait -n || true
    done
    run "$program" &
done
wait
failed=$(find "$logs" -name '*.failed' | wc -l)
[ "$failed" -eq 0 ] || { echo "test-whole: $failed of ${#programs[@]} programs failed" >&2; exit 1; }
echo "test-whole: ${#programs[@]} of ${#programs[@]} programs passed run whole"
