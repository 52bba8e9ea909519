#!/usr/bin/env bash
# The Wine half of a test world (own_world.sh starts it on a private desktop): a private
# Wine prefix (a copy of the stage's booted prefix when TARNLY_WINE_TEMPLATE names one,
# else a fresh one) with its own wineserver, and the key presser of the tests. Everything
# it starts is stopped by PID when it ends, also on failure; the prefix is removed.
# usage: wine_world.sh <program.exe> [arguments...] | wine_world.sh --shell <script> [arguments...]
set -euo pipefail
[ -n "${DISPLAY:-}" ] || { echo "wine_world: no DISPLAY; start it through own_world.sh"; exit 1; }
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
world=$(mktemp -d "${TMPDIR:-/tmp}/tarnly-wine-world.XXXXXX")
pids=()
cleanup() {
  if [ -n "${server_pid:-}" ]; then
    "$wineserver" -k 2>/dev/null || true
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$world"
}
trap cleanup EXIT
# A stop of the desktop reaches here as SIGTERM: still clean up.
trap 'exit 143' TERM INT HUP

export WINEPREFIX=$world/prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ -n "${TARNLY_WINE_TEMPLATE:-}" ] && [ -f "$TARNLY_WINE_TEMPLATE/system.reg" ]; then
  cp -a "$TARNLY_WINE_TEMPLATE" "$WINEPREFIX"
else
  mkdir -p "$WINEPREFIX"
fi

"$wineserver" -f -p >"$world/wineserver.log" 2>&1 &
server_pid=$!
"$wine" wineboot >"$world/wineboot.log" 2>&1 </dev/null
# A crash of any Windows process in the world is written down (a copy of the stage's
# prefix has this already) and fails the test, whatever its exit code.
crashes=$WINEPREFIX/drive_c/tarnly-crashes.log
rm -f "$crashes"
if ! grep -qs 'tarnly-crashes.log' "$WINEPREFIX/system.reg"; then
  bash "$(dirname "$0")/note_crashes.sh" "$wine"
fi

# Key presses for the test: it drops "<name>.request" files holding xdotool arguments
# here; each is run on the X display and renamed to "<name>.done".
export TARNLY_XDOTOOL_INBOX=$world/keys
mkdir -p "$TARNLY_XDOTOOL_INBOX"
(
  shopt -s nullglob
  while :; do
    for request in "$TARNLY_XDOTOOL_INBOX"/*.request; do
      read -r -a arguments <"$request" || true
      xdotool "${arguments[@]}" >>"$world/xdotool.log" 2>&1 || true
      mv "$request" "${request%.request}.done"
    done
    sleep 0.05
  done
) &
pids+=($!)
status=0
if [ "${1:-}" = "--shell" ]; then
  # For a person looking into a test: a shell script run inside the world.
  shift
  bash "$@" || status=$?
else
  "$wine" "$@" || status=$?
fi
# A crash's note is written by a process of its own, which may still be starting.
for _ in $(seq 30); do
  pgrep -f 'echo crashed .*tarnly-crashes' >/dev/null || break
  sleep 0.5
done
if [ -s "$crashes" ]; then
  echo "wine_world: a Windows process crashed during the test (process id, debugger event):"
  cat "$crashes"
  [ "$status" -ne 0 ] || status=1
fi
exit "$status"
