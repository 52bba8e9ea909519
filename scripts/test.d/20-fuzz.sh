#!/usr/bin/env bash
# A brief libFuzzer run of every fuzz target, built with clang and the address and
# undefined-behaviour sanitizers across the code they reach; and the unit tests in the same
# build, so that clang compiles them with warnings as errors (as GCC does in the native
# stage) and they run under both sanitizers.
# needs: cmake ninja ctest ccache clang clang++
set -euo pipefail
flags="-fsanitize=address,undefined -fsanitize=fuzzer-no-link -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DTARNLY_FUZZ=ON -DTARNLY_BUILD_SHELL=OFF -DTARNLY_BENCHMARKS=OFF \
  -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache >/dev/null
# The fuzz targets and the unit tests' executables: the rest of the tree is built and tested
# by the native stage.
mapfile -t targets < <(ninja -C build-fuzz -t targets all | sed -n 's/^\(fuzz_[A-Za-z0-9_]*\): .*/\1/p' | sort -u)
[ "${#targets[@]}" -gt 0 ] || { echo "no fuzz targets found"; exit 1; }
mapfile -t all_targets < <(ninja -C build-fuzz -t targets all | sed -n 's/^\([A-Za-z0-9_]*\): .*/\1/p' | sort -u)
mapfile -t unit_tests < <(cd build-fuzz && ctest -N -L unit | sed -n 's/^ *Test *#[0-9]*: \(.*\)$/\1/p')
built_units=()
for test in "${unit_tests[@]}"; do
  [[ " ${all_targets[*]} " == *" $test "* ]] && built_units+=("$test")
done
[ "${#built_units[@]}" -gt 0 ] || { echo "no unit tests found"; exit 1; }
cmake --build build-fuzz --target "${targets[@]}" "${built_units[@]}"
cd build-fuzz
status=0
ctest --output-on-failure -L fuzz || status=$?
ctest --output-on-failure -R "^($(IFS='|'; echo "${built_units[*]}"))\$" || status=$?
exit "$status"
