#!/usr/bin/env bash
# The Windows build (mingw-w64) and its tests under Wine: the unit and host layers as
# Windows executables, the wine layer against real windows of a target program, and the
# app (tarnly.exe, its parts and its crash-safe undo; those tests each run in a world of
# their own, started from a copy of this stage's prefix). The tests run on a private
# desktop of the shared test harness (tests/support/desktop: Xvfb and openbox), where
# this script goes on; Wine gets its own prefix and one persistent wineserver. All of
# them are stopped by PID when the stage ends, also on failure.
# needs: cmake ninja ctest x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-objdump makensis
# needs: dotnet /usr/lib/wine/wine64 /usr/lib/wine/wineserver64 Xvfb openbox python3
# Arguments go to ctest, e.g. `bash scripts/test.d/30-windows.sh -R wine_hidden -V`.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build=$root/build-windows

if [ -z "${TARNLY_WINDOWS_STAGE_DESKTOP:-}" ]; then
started=$SECONDS

# -O1 without debug information: a clean build takes about 40 % less compile time than
# -O2 -g (mostly GoogleTest and the large static test executables), and the tests check
# the same things; NDEBUG stays as before.
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O1 -DNDEBUG" \
  -DTARNLY_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j2
echo "windows: built in $((SECONDS - started)) s"

# tarnly.exe and the command line beside it (tarnly.com) need nothing but Windows' own
# DLLs (WebView2Loader.dll, beside them, is loaded at run time).
for program in tarnly.exe tarnly.com; do
imports=$(x86_64-w64-mingw32-objdump -p "$build/src/shells/windows/$program" | sed -n 's/^\s*DLL Name: //p' | sort -u)
echo "windows: $program imports:" $imports
for dll in $imports; do
  case "${dll,,}" in
    kernel32.dll | user32.dll | gdi32.dll | shell32.dll | shlwapi.dll | ole32.dll | advapi32.dll | msvcrt.dll | \
      comctl32.dll | winhttp.dll | bcrypt.dll | crypt32.dll | ws2_32.dll | version.dll | dwmapi.dll | \
      oleaut32.dll | uxtheme.dll | libsodium.dll | \
      webview2loader.dll) ;;
    *) echo "windows: $program imports $dll, which is not a Windows system DLL"; exit 1 ;;
  esac
done
done

# The tests need a desktop: this script goes on there.
export TARNLY_WINDOWS_STAGE_DESKTOP=1 TARNLY_WINDOWS_STAGE_STARTED=$started
export PYTHONPATH="$root${PYTHONPATH:+:$PYTHONPATH}"
exec python3 -m tests.support.desktop --tray none --no-bus -- bash "$0" "$@"
fi

started=${TARNLY_WINDOWS_STAGE_STARTED:-$SECONDS}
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
  # The wineserver takes the Wine processes with it; the harness stops the desktop.
  if [ -n "${server_pid:-}" ]; then
    "$wineserver" -k 2>/dev/null || true
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT
# A stop of the desktop reaches here as SIGTERM: still clean up.
trap 'exit 143' TERM INT HUP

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

# A crash of any Windows process fails the stage (tests/wine/note_crashes.sh); the
# worlds copied from this prefix write down theirs and fail their own test.
bash "$root/tests/wine/note_crashes.sh" "$wine"
crashes=$WINEPREFIX/drive_c/tarnly-crashes.log
rm -f "$crashes"

# The app's tests copy this prefix into worlds of their own.
export TARNLY_WINE_TEMPLATE=$WINEPREFIX
cd "$build"
status=0
ctest --output-on-failure -L 'unit|host|app|wine' "$@" || status=$?
# A crash's note is written by a process of its own, which may still be starting.
for _ in $(seq 30); do
  pgrep -f 'echo crashed .*tarnly-crashes' >/dev/null || break
  sleep 0.5
done
if [ -s "$crashes" ]; then
  echo "windows: a Windows process crashed during the stage's tests (process id, debugger event):"
  cat "$crashes"
  status=1
fi
# Tests that keep Windows' documented behaviour skip where Wine differs; name them.
grep -ho "known Wine divergence: .*" Testing/Temporary/LastTest.log | sort -u | sed 's/^/windows: /' || true
echo "windows: stage took $((SECONDS - started)) s"
exit "$status"
