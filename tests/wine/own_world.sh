#!/usr/bin/env bash
# Runs one Windows test program in a world of its own: a private Wine prefix (a copy of
# the stage's booted prefix when TARNLY_WINE_TEMPLATE names one, else a fresh one), a
# private Xvfb display with openbox, and its own wineserver. Everything it starts is
# stopped by PID when it ends, also on failure; the prefix is removed.
# usage: own_world.sh <program.exe> [arguments...]
set -euo pipefail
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

export WINEPREFIX=$world/prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ -n "${TARNLY_WINE_TEMPLATE:-}" ] && [ -f "$TARNLY_WINE_TEMPLATE/system.reg" ]; then
  cp -a "$TARNLY_WINE_TEMPLATE" "$WINEPREFIX"
else
  mkdir -p "$WINEPREFIX"
fi

display_file=$world/display
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$display_file" 2>"$world/xvfb.log" &
pids+=($!)
for _ in $(seq 200); do [ -s "$display_file" ] && break; sleep 0.1; done
[ -s "$display_file" ] || { echo "own_world: Xvfb did not start"; exit 1; }
export DISPLAY=":$(head -n1 "$display_file")"
openbox --sm-disable >"$world/openbox.log" 2>&1 &
pids+=($!)
"$wineserver" -f -p >"$world/wineserver.log" 2>&1 &
server_pid=$!
"$wine" wineboot >"$world/wineboot.log" 2>&1 </dev/null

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
exit "$status"
