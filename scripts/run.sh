#!/usr/bin/env bash
# Installs what is missing, builds the app and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build
app=build/src/shell/tarnly
if [ ! -x "$app" ]; then
  echo "The desktop app is not built yet: this checkout has the window engine only."
  exit 0
fi
exec "$app" "$@"
