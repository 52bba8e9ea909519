#!/usr/bin/env bash
# Every C and C++ file of the repository is as clang-format (with the repository's
# .clang-format) writes it; prints the first differences and fails otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -d '' files < <(git ls-files -z '*.cpp' '*.hpp' '*.h' '*.c' '*.cc')
clang-format --dry-run --Werror "${files[@]}"
