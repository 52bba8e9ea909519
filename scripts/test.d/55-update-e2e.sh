#!/usr/bin/env bash
# The end-to-end update through the real app. The endpoint, public key and certificate
# authority are build settings, so this stage makes the run's world first (test CA, server
# certificate, minisign key pair, a signed 0.3.1 package and its manifest), then a test
# build of the app that trusts it, then drives the app on a private desktop.
# TARNLY_E2E_PORT picks the loopback port (below the kernel's range for ephemeral ports, so
# no test's free-port pick takes it).
# needs: cmake ninja python3 openssl minisign WebKitWebDriver Xvfb openbox
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build-update-e2e
port=${TARNLY_E2E_PORT:-24573}
world=$PWD/$build/world

mkdir -p "$build"
PYTHONDONTWRITEBYTECODE=1 python3 -m tests.updater.e2e.release_world --dir "$world" --port "$port"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTARNLY_BUILD_TESTS=OFF -DTARNLY_BENCHMARKS=OFF \
  -DTARNLY_UPDATER_ENDPOINT="https://127.0.0.1:$port/api/update/{{target}}/{{arch}}/{{current_version}}" \
  -DTARNLY_UPDATER_PUBLIC_KEY="$(cat "$world/public-key.txt")" \
  -DTARNLY_UPDATER_CA_FILE="$world/ca.pem" \
  -DTARNLY_PRIVILEGE_PROGRAM="$world/bin/pkexec" >/dev/null
cmake --build "$build" -j2 --target tarnly

# The test starts the release server, the desktop, the app and WebKitWebDriver itself and
# stops each of them by its process id.
TARNLY_APP=$PWD/$build/src/tarnly TARNLY_E2E_WORLD=$world TARNLY_E2E_PORT=$port \
  PYTHONDONTWRITEBYTECODE=1 \
  timeout --kill-after=30 900 python3 -m unittest -v tests.updater.e2e.test_update_e2e
