#!/usr/bin/env bash
# Runs one of the stand-in's Node test files inside a Wine world (own_world.sh --shell):
# DISPLAY, WINEPREFIX and the world's wineserver are set up by then.
set -euo pipefail
exec node --test --test-reporter=spec "$@"
