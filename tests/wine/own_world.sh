#!/usr/bin/env bash
# Runs one Windows test program in a world of its own: a private desktop of the shared
# test harness (tests/support/desktop: Xvfb and openbox, no tray host, no bus of its own)
# and in it a private Wine prefix with its own wineserver (wine_world.sh). Everything is
# stopped by PID when it ends, also on failure.
# usage: own_world.sh <program.exe> [arguments...]
#        own_world.sh --shell <script> [arguments...]   (a shell script run in the world)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
export PYTHONPATH="$root${PYTHONPATH:+:$PYTHONPATH}"
exec python3 -m tests.support.desktop --tray none --no-bus -- bash "$root/tests/wine/wine_world.sh" "$@"
