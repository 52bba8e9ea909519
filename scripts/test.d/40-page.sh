#!/usr/bin/env bash
# The control page: type check, lint, build (index.html, one hashed start script, one
# hashed style sheet, script chunks loaded later), unit tests, then browser tests of the
# built page in Debian's headless Chromium. Any failing step fails the stage.
# needs: node npm npx chromium
set -euo pipefail
cd "$(dirname "$0")/../../page"
# The private Node scripts/setup.sh installs where the system's is too old for the tools.
[ -x ../.cache/node/node_modules/.bin/node ] && PATH="$PWD/../.cache/node/node_modules/.bin:$PATH"

[ -d node_modules ] || npm ci --no-audit --no-fund --loglevel=error

step() { printf '\n---- page: %s\n' "$1"; }

step "type check"
npm run --silent typecheck

step "lint"
npm run --silent lint

step "build"
rm -rf dist
npm run --silent build

step "bundle layout"
# What the start loads: index.html naming one start script and one style sheet. Every
# other file is a script chunk (a view not shown at start, a language) fetched later.
mapfile -t built < <(cd dist && find . -type f | sort)
scripts=(dist/assets/index-*.js)
sheets=(dist/assets/index-*.css)
others=()
for file in "${built[@]}"; do
  case "$file" in
    ./index.html | "./assets/$(basename "${scripts[0]}")" | "./assets/$(basename "${sheets[0]}")") ;;
    ./assets/*.js) ;;
    *) others+=("$file") ;;
  esac
done
if [ ! -f dist/index.html ] ||
  [ "${#scripts[@]}" -ne 1 ] || [ ! -f "${scripts[0]}" ] ||
  [ "${#sheets[@]}" -ne 1 ] || [ ! -f "${sheets[0]}" ] || [ "${#others[@]}" -ne 0 ] ||
  [ "$(grep -c '<script' dist/index.html)" -ne 1 ] ||
  ! grep -q "src=\"/assets/$(basename "${scripts[0]}")\"" dist/index.html ||
  ! grep -q "href=\"/assets/$(basename "${sheets[0]}")\"" dist/index.html; then
  echo "expected index.html naming one assets/index-<hash>.js and one assets/index-<hash>.css, and script chunks; found:"
  printf '  %s\n' "${built[@]}"
  exit 1
fi
node tools/bundle-size.mjs

step "unit tests (vitest)"
npx vitest run

step "browser tests (playwright, /usr/bin/chromium)"
npx playwright test
