#!/usr/bin/env bash
# Renders one message whose first formula runs far past the typesetter's time limit (a 45 × 45 matrix of
# fractions, about 15 s of MathJax) followed by two small formulas, many times and several at a time, and fails
# on any run that does not end cleanly: stopping a formula that overruns must never take the program down.
# Then runs the typesetter's time-limit tests, and the render cache's of a formula typeset again after it overran,
# the same way. A loaded machine finds faults sooner.
#
#     ./scripts/math-overrun-stress.sh [runs] [at once] [build]    (default: 160 runs, 16 at a time, build/sanitize)
#
# Both programs come from one build with its tests: build/sanitize, which ./scripts/test.sh makes, or another
# configured with them (cmake --build BUILD --target kestrune-shot render_tests). scripts/run.sh's build/release
# has no tests.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

runs=${1:-160}
parallel=${2:-16}
build=${3:-build/sanitize}
shot=$build/tools/kestrune-shot/kestrune-shot
tests=$build/tests/render/render_tests
for binary in "$shot" "$tests"; do
    [ -x "$binary" ] || {
        echo "math-overrun-stress: build $binary first (./scripts/test.sh builds both in build/sanitize)" >&2
        exit 2
    }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work/overrun.md" <<'EOF'
import sys
row = "&".join([r"\frac12"] * 45)
with open(sys.argv[1], "w") as out:
    out.write("A matrix too large to typeset in time:\n\n$$\\begin{matrix}" + r"\\".join([row] * 45)
              + "\\end{matrix}$$\n\nthen $x^2$ and $\\alpha_i$ after it.\n")
EOF

# One run: its exit status in $work/NAME-N.status, its output in $work/NAME-N.log.
run_one() {
    local name=$1 number=$2
    shift 2
    local status=0
    QT_QPA_PLATFORM=offscreen KESTRUNE_TESTING=1 timeout 300 "$@" >"$work/$name-$number.log" 2>&1 || status=$?
    echo "$status" >"$work/$name-$number.status"
}

stress() {
    local name=$1
    shift
    local number
    for number in $(seq 1 "$runs"); do
        run_one "$name" "$number" "$@" &
        while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do
            wait -n || true
        done
    done
    wait
    local failed=0
    for number in $(seq 1 "$runs"); do
        local status
        status=$(cat "$work/$name-$number.status")
        if [ "$status" -ne 0 ] || grep -q "Sanitizer\|runtime error" "$work/$name-$number.log"; then
            failed=$((failed + 1))
            echo "math-overrun-stress: $name run $number: FAILED (exit $status)"
            tail -n 3 "$work/$name-$number.log" | sed 's/^/    /'
        fi
    done
    echo "math-overrun-stress: $name: $((runs - failed)) of $runs runs clean"
    total_failed=$((total_failed + failed))
}

total_failed=0
stress shot "$shot" --markdown "$work/overrun.md" --out /dev/null
stress limits "$tests" --gtest_filter='MathJaxTypesetterLimits.*:MessageRenderCache.AFormulaThatTookTooLong*'
[ "$total_failed" -eq 0 ] || { echo "math-overrun-stress: $total_failed runs failed" >&2; exit 1; }
