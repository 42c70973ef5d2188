#!/usr/bin/env bash
# Sets up, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer, finds the files that compile
# only thanks to the precompiled headers, and runs the tests.
#
#     JOBS=2 ./scripts/test.sh
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
./scripts/setup.sh
# -O1 with line tables keeps a clean build quick on small machines; assertions stay on. Clang compiles the
# sanitized tests in half the time GCC takes, and lld links them in a fraction of ld's. No script builds the
# benchmarks, which only a release build measures truly (docs/architecture.md says how).
cmake -S . -B build/sanitize -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
    -DKESTRUNE_SANITIZE=ON -DKESTRUNE_BUILD_BENCH=OFF >/dev/null
# JOBS bounds the build's and the run's parallelism on a shared machine (default: every core).
jobs=${JOBS:-$(nproc)}
cmake --build build/sanitize -j "$jobs"
JOBS=$jobs ./scripts/check-includes.sh build/sanitize
cd build/sanitize
ctest --output-on-failure --timeout 300 -j "$jobs"
