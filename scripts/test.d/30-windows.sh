#!/usr/bin/env bash
# The Windows build (mingw-w64) and its tests under Wine: the unit layer as Windows
# executables, and the wine layer against real windows of a target program. Wine gets
# its own prefix, a private Xvfb display with openbox (the tests' desktop harness), and one
# persistent wineserver; all of them are stopped by PID when the stage ends, also on failure.
# Arguments go to ctest, e.g. `bash scripts/test.d/30-windows.sh -R wine_hidden -V`.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build=$root/build-windows

if [ -z "${TARNLY_WINDOWS_ON_DESKTOP:-}" ]; then
  started=$(date +%s)
  # -O1 without debug information: a clean build takes about 40 % less compile time than
  # -O2 -g (mostly GoogleTest and the large static test executables), and the tests check
  # the same things; NDEBUG stays as before.
  cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O1 -DNDEBUG" \
    -DTARNLY_BUILD_SHELL=OFF -DTARNLY_BENCHMARKS=OFF >/dev/null
  cmake --build "$build" -j2
  echo "windows: built in $(($(date +%s) - started)) s"
  # The rest of this stage runs again on the tests' private desktop (Xvfb + openbox; Wine
  # hides windows without a stall when a window manager runs), which the harness stops
  # when the tests end, also on failure.
  TARNLY_WINDOWS_ON_DESKTOP=$started PYTHONDONTWRITEBYTECODE=1 \
    exec python3 -m tests.support.desktop --tray none --no-bus -- bash "$0" "$@"
fi
started=$TARNLY_WINDOWS_ON_DESKTOP

wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
export WINEPREFIX=$build/wineprefix
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono or Gecko installer: nothing is downloaded and nothing needs .NET or HTML.
export WINEDLLOVERRIDES="mscoree,mshtml="
logs=$build/wine-logs
mkdir -p "$logs" "$WINEPREFIX"

cleanup() {
  # The wineserver takes the Wine processes with it.
  if [ -n "${server_pid:-}" ]; then
    "$wineserver" -k 2>/dev/null || true
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT

# One persistent wineserver for the whole stage, so each test process starts fast.
"$wineserver" -f -p >"$logs/wineserver.log" 2>&1 &
server_pid=$!

prefix_started=$SECONDS
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  "$wine" wineboot --init >"$logs/wineboot.log" 2>&1 </dev/null
  echo "windows: Wine prefix created in $((SECONDS - prefix_started)) s"
else
  "$wine" wineboot >"$logs/wineboot.log" 2>&1 </dev/null
  echo "windows: Wine prefix started in $((SECONDS - prefix_started)) s"
fi

cd "$build"
status=0
ctest --output-on-failure -L 'unit|wine' "$@" || status=$?
# Tests that keep Windows' documented behaviour skip where Wine differs; name them.
grep -ho "known Wine divergence: .*" Testing/Temporary/LastTest.log | sort -u | sed 's/^/windows: /' || true
echo "windows: stage took $(($(date +%s) - started)) s"
exit "$status"
