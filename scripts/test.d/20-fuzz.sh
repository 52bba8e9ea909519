#!/usr/bin/env bash
# A brief libFuzzer run of every fuzz target, built with clang and the address and
# undefined-behaviour sanitizers across the code they reach.
# needs: cmake ninja ctest ccache clang clang++
set -euo pipefail
flags="-fsanitize=address,undefined -fsanitize=fuzzer-no-link -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DTARNLY_FUZZ=ON -DTARNLY_BUILD_SHELL=OFF -DTARNLY_BENCHMARKS=OFF \
  -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache >/dev/null
# Only the fuzz targets: the rest of the tree is built and tested by the native stage.
mapfile -t targets < <(ninja -C build-fuzz -t targets all | sed -n 's/^\(fuzz_[A-Za-z0-9_]*\): .*/\1/p' | sort -u)
[ "${#targets[@]}" -gt 0 ] || { echo "no fuzz targets found"; exit 1; }
cmake --build build-fuzz --target "${targets[@]}"
cd build-fuzz
ctest --output-on-failure -L fuzz
