#!/usr/bin/env bash
# The control page: type check, lint, build (one index.html, one hashed script, one
# hashed style sheet), unit tests, then browser tests of the built page in Debian's
# headless Chromium. Any failing step fails the stage.
set -euo pipefail
cd "$(dirname "$0")/../../page"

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
mapfile -t built < <(cd dist && find . -type f | sort)
scripts=(dist/assets/index-*.js)
sheets=(dist/assets/index-*.css)
if [ "${#built[@]}" -ne 3 ] || [ ! -f dist/index.html ] ||
  [ "${#scripts[@]}" -ne 1 ] || [ ! -f "${scripts[0]}" ] ||
  [ "${#sheets[@]}" -ne 1 ] || [ ! -f "${sheets[0]}" ] ||
  ! grep -q "src=\"/assets/$(basename "${scripts[0]}")\"" dist/index.html ||
  ! grep -q "href=\"/assets/$(basename "${sheets[0]}")\"" dist/index.html; then
  echo "expected index.html, one assets/index-<hash>.js and one assets/index-<hash>.css; found:"
  printf '  %s\n' "${built[@]}"
  exit 1
fi
node tools/bundle-size.mjs

step "unit tests (vitest)"
npx vitest run

step "browser tests (playwright, /usr/bin/chromium)"
npx playwright test
