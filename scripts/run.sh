#!/usr/bin/env bash
# Sets up, builds and runs Kestrune.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
./scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRUNE_BUILD_TESTS=OFF -DKESTRUNE_BUILD_BENCH=OFF >/dev/null
cmake --build build/release
exec ./build/release/tools/kestrune-dump/kestrune-dump --home "${KESTRUNE_HOME:-$HOME}" "$@"
