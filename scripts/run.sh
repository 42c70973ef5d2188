#!/usr/bin/env bash
# Sets up, builds Kestrune and its developer tools, and opens it on your home folder (KESTRUNE_HOME overrides it).
#
#     JOBS=2 ./scripts/run.sh
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
./scripts/setup.sh
# Clang with its precompiled headers and lld builds this in less than half the CPU time that GCC took.
cmake -S . -B build/release -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_BUILD_TYPE=Release -DKESTRUNE_BUILD_TESTS=OFF \
    -DKESTRUNE_BUILD_BENCH=OFF >/dev/null
# JOBS bounds the build's parallelism on a shared machine (default: every core).
cmake --build build/release --target kestrune kestrune-dump kestrune-shot -j "${JOBS:-$(nproc)}"
exec ./build/release/src/app/kestrune "$@"
