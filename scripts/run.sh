#!/usr/bin/env bash
# Installs what is missing, builds the app and starts it on your display. On a machine
# without a display it starts a private virtual X session (Xvfb, openbox, a tray
# host) for the app, says so, saves a screenshot of it, and stops that session again
# when the app ends.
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

# The private session is the tests' desktop harness, here with the caller's HOME and
# environment; it hands Ctrl+C to the app as SIGTERM (the app restores every window it
# changed) and stops the session when the app has ended.
shot=${TARNLY_SCREENSHOT:-$PWD/build/tarnly-screenshot.png}
PYTHONDONTWRITEBYTECODE=1 exec python3 -m tests.support.desktop --tray trayer \
  --say "No display found: started a private virtual X session on {display} (Xvfb + openbox + trayer)." \
  --say "The app runs there with its tray; stop it with Ctrl+C (it restores every window it changed)." \
  --screenshot "$shot" -- "$app" "$@"
