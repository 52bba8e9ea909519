#!/usr/bin/env bash
# Installs what is missing, builds the app and starts it on your display. On a machine
# without a display it starts a private virtual X session (Xvfb, openbox, a tray
# host) for the app, says so, and stops that session again when the app ends.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --run
build=${TARNLY_BUILD_DIR:-build}
# Only the app: the tests and benchmarks need packages the run set does not install.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNLY_BUILD_TESTS=OFF -DTARNLY_BENCHMARKS=OFF >/dev/null
cmake --build "$build" --target tarnly
app=$build/src/tarnly

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec "$app" "$@"
fi

session=$(mktemp -d /tmp/tarnly-session.XXXXXX)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$session"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$session/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$session/display" ] && break; sleep 0.1; done
export DISPLAY=":$(tr -d '\n' <"$session/display")"
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  dbus-daemon --session --fork --print-address=1 --print-pid=4 >"$session/bus" 4>"$session/bus.pid"
  export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$session/bus")
  pids+=("$(cat "$session/bus.pid")")
fi
openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
trayer --edge top --align right --widthtype pixel --width 120 --height 24 >/dev/null 2>&1 &
pids+=($!)
echo "No display found: started a private virtual X session on $DISPLAY (Xvfb + openbox + trayer)."
echo "The app runs there with its tray; stop it with Ctrl+C (it restores every window it changed)."
"$app" "$@" &
app_pid=$!

# Nobody can look at a virtual display: leave a picture of it where the user can open it.
shot=${TARNLY_SCREENSHOT:-$PWD/build/tarnly-screenshot.png}
(
  # Poll rather than --sync: a search can fail outright when a window vanishes under it.
  for _ in $(seq 240); do
    xdotool search --onlyvisible --pid "$app_pid" >/dev/null 2>&1 && break
    kill -0 "$app_pid" 2>/dev/null || exit 0
    sleep 0.5
  done
  sleep 5 # let the page paint
  import -display "$DISPLAY" -window root "$shot" 2>/dev/null &&
    echo "Screenshot of the virtual display: $shot"
) &
trap 'kill -TERM $app_pid 2>/dev/null || true' INT TERM HUP
status=0
while kill -0 "$app_pid" 2>/dev/null; do
  if wait "$app_pid"; then status=0; else status=$?; fi
done
exit "$status"
