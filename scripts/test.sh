#!/usr/bin/env bash
# Runs every test of the project: installs what is missing, builds, then runs each
# stage of scripts/test.d in order. One stage failing does not stop the others.
# Run a single stage with: bash scripts/test.sh <stage-name-part>, e.g. "native".
set -uo pipefail
cd "$(dirname "$0")/.."

# Debian's own programs only: a tool in /usr/local or a home folder (a language version
# manager's shims, a copy put there by hand) would stand in for the packaged one the set-up
# installs, and a clean machine would not have it.
export PATH=/usr/sbin:/usr/bin:/sbin:/bin

bash scripts/setup.sh --test || { echo "setup failed"; exit 1; }
# Every tool the stages and their tests declare comes from the set-up: a program only this
# machine has fails here, before the stages that call it.
bash scripts/check_tools.sh || { echo "a declared tool is not provided by the set-up"; exit 1; }
bash scripts/check_tools.sh --set run scripts/run.sh || { echo "a tool run.sh needs is not in the run set"; exit 1; }

passed=0
failed=0
failed_stages=()
for stage in scripts/test.d/*.sh; do
  if [ $# -gt 0 ] && [[ "$stage" != *"$1"* ]]; then continue; fi
  echo "==== $(basename "$stage")"
  start=$SECONDS
  if bash "$stage"; then
    passed=$((passed + 1))
    echo "==== $(basename "$stage"): ok in $((SECONDS - start)) s"
  else
    failed=$((failed + 1))
    failed_stages+=("$(basename "$stage")")
    echo "==== $(basename "$stage"): FAILED after $((SECONDS - start)) s"
  fi
done

[ "$failed" -eq 0 ] || echo "failed stages: ${failed_stages[*]}"
echo "stages: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
