#!/usr/bin/env bash
# The Linux build and every ctest layer of it (unit, x11, shell, hotkeys, updater, e2e).
set -euo pipefail
# Tests on explicitly: run.sh configures the same folder without them.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNLY_BUILD_TESTS=ON -DTARNLY_BENCHMARKS=ON \
  -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache >/dev/null
cmake --build build
cd build
ctest --output-on-failure --timeout 600 -LE 'bench|fuzz'
