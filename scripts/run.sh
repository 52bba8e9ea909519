#!/usr/bin/env bash
# Installs what is missing, builds the app and starts it on your display. On a machine
# without a display it starts a private virtual X session (Xvfb, openbox, a tray
# host) for the app, says so, saves a screenshot of it once its page has painted, and
# stops that session again when the app ends.
#
#   bash scripts/run.sh [APP ARGUMENTS...]
#   bash scripts/run.sh --check    install, build, start the app in a private virtual X
#                                  session with a fresh home folder, wait until its page
#                                  has painted, save the screenshot, quit it; exits 0 only
#                                  if every step passed, else names the step that failed
# needs: cmake ninja python3 Xvfb xauth openbox trayer xdpyinfo
set -euo pipefail
cd "$(dirname "$0")/.."

check=false
if [ "${1:-}" = --check ]; then
  check=true
  shift
fi
step=""
step() {
  step=$1
  "$check" && echo "run.sh --check: $step" || true
}
failed() {
  local status=$?
  if "$check" && [ "$status" -ne 0 ] && [ -n "$step" ]; then
    echo "run.sh --check: FAILED at \"$step\" (exit status $status)" >&2
  fi
}
trap failed EXIT

step "install the packages"
bash scripts/setup.sh --run
build=${TARNLY_BUILD_DIR:-build}
step "configure the build"
# Only the app: the tests and benchmarks need packages the run set does not install.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNLY_BUILD_TESTS=OFF -DTARNLY_BENCHMARKS=OFF >/dev/null
step "build the app"
cmake --build "$build" --target tarnly
app=$build/src/tarnly
shot=${TARNLY_SCREENSHOT:-$PWD/build/tarnly-screenshot.png}
mkdir -p "$(dirname "$shot")"

if "$check"; then
  # Always a private session and a fresh home folder: the check neither shows a window on
  # the caller's desktop nor reads or changes the caller's settings.
  step "start the app, wait for its painted page, save the screenshot and quit it"
  PYTHONDONTWRITEBYTECODE=1 python3 -m tests.support.desktop --tray trayer --isolated --check \
    --screenshot "$shot" -- "$app" "$@"
  step=""
  exit 0
fi

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec "$app" "$@"
fi

# The private session is the tests' desktop harness, here with the caller's HOME and
# environment; it hands Ctrl+C to the app as SIGTERM (the app restores every window it
# changed) and stops the session when the app has ended.
PYTHONDONTWRITEBYTECODE=1 exec python3 -m tests.support.desktop --tray trayer \
  --say "No display found: started a private virtual X session on {display} (Xvfb + openbox + trayer)." \
  --say "The app runs there with its tray; stop it with Ctrl+C (it restores every window it changed)." \
  --screenshot "$shot" -- "$app" "$@"
