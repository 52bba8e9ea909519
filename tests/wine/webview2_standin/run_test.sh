#!/usr/bin/env bash
# Runs one of the stand-in's Node test files inside a Wine world (own_world.sh --shell):
# DISPLAY, WINEPREFIX and the world's wineserver are set up by then.
set -euo pipefail
# The Node the page's tools run on (setup.sh installs a newer one where the system's is too old).
private_node=$(cd "$(dirname "$0")/../../.." && pwd)/.cache/node/node_modules/.bin
[ -x "$private_node/node" ] && PATH="$private_node:$PATH"
exec node --test --test-reporter=spec "$@"
