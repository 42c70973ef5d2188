#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (AddressSanitizer and UndefinedBehaviorSanitizer on) and runs
# each for the given number of seconds, starting from its seeds in fuzz/corpus and the past faults in
# fuzz/regressions. New inputs collect in build/fuzz/corpus, faulting ones in build/fuzz/artifacts: copy a
# fault's input into fuzz/regressions/<target>/ under a name that says what it found, so that the replay test
# of the normal build keeps it.
#
#     ./scripts/fuzz.sh [seconds-per-target] [target ...]     (default: 60 seconds, every target)
#     JOBS=2 ./scripts/fuzz.sh                                (builds with two jobs)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
./scripts/setup.sh

seconds=${1:-60}
shift || true

cmake -S . -B build/fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DKESTRUNE_SANITIZE=ON -DKESTRUNE_FUZZ=ON \
    -DKESTRUNE_BUILD_TESTS=OFF -DKESTRUNE_BUILD_BENCH=OFF >/dev/null
# JOBS bounds the build's parallelism on a shared machine (default: every core).
cmake --build build/fuzz --target kestrune_fuzz -j "${JOBS:-$(nproc)}"

targets=("$@")
if ((${#targets[@]} == 0)); then
    for binary in build/fuzz/fuzz/fuzz_*; do
        # Only the binaries: the build keeps folders of the same prefix beside them.
        [ -f "$binary" ] && [ -x "$binary" ] && targets+=("${binary##*/fuzz_}")
    done
fi

# Caches the font system fills on first use are not leaks of the input that filled them.
export LSAN_OPTIONS="suppressions=$PWD/fuzz/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

failed=()
for name in "${targets[@]}"; do
    binary=build/fuzz/fuzz/fuzz_$name
    [ -f "$binary" ] && [ -x "$binary" ] || { echo "fuzz: no target named $name" >&2; exit 2; }
    work=build/fuzz/corpus/$name
    artifacts=build/fuzz/artifacts/$name
    mkdir -p "$work" "$artifacts"
    seeds=(fuzz/corpus/"$name")
    [ -d fuzz/regressions/"$name" ] && seeds+=(fuzz/regressions/"$name")
    log=build/fuzz/$name.log
    # -timeout catches an input that takes seconds (a hang or a blow-up); the RSS limit catches memory blow-ups.
    if "$binary" "$work" "${seeds[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$artifacts/" -print_final_stats=1 >"$log" 2>&1; then
        echo "fuzz: $name: ok, $(sed -n 's/^stat::number_of_executed_units: *//p' "$log") runs"
    else
        echo "fuzz: $name: FAULT, see $log and $artifacts/"
        failed+=("$name")
    fi
done

if ((${#failed[@]})); then
    echo "fuzz: faults in ${failed[*]}" >&2
    exit 1
fi
