#!/usr/bin/env bash
# Sets up, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer, and runs the tests.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
./scripts/setup.sh
# -O1 with light debug info keeps a clean build quick on small machines; assertions stay on.
cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
    -DKESTRUNE_SANITIZE=ON >/dev/null
cmake --build build/sanitize
cd build/sanitize
ctest --output-on-failure --timeout 300 -j "$(nproc)"
