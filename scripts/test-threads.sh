#!/usr/bin/env bash
# Builds the tests that run work on several threads (marked THREADS) with ThreadSanitizer and runs them;
# tests/tsan.supp says which reports are silenced and why. It builds with the default compiler, GCC on Debian,
# the only script that does.
#
#     JOBS=3 ./scripts/test-threads.sh
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
./scripts/setup.sh
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
    -DKESTRUNE_SANITIZE=thread -DKESTRUNE_BUILD_BENCH=OFF >/dev/null
# JOBS bounds the build's and the run's parallelism on a shared machine (default: every core).
jobs=${JOBS:-$(nproc)}
cmake --build build/tsan --target thread_tests -j "$jobs"
cd build/tsan
ctest -L threads --output-on-failure --timeout 300 -j "$jobs"
