#!/usr/bin/env bash
# Sets up, builds Kestrune and its developer tools, and opens it on your home folder (KESTRUNE_HOME overrides it).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
./scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRUNE_BUILD_TESTS=OFF -DKESTRUNE_BUILD_BENCH=OFF >/dev/null
cmake --build build/release --target kestrune kestrune-dump kestrune-shot
exec ./build/release/src/app/kestrune "$@"
