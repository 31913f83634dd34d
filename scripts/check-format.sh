#!/bin/sh
# Fails when a C++ source of the tree is not laid out as .clang-format says, naming each place.
# Usage: scripts/check-format.sh [CLANG_FORMAT]   (default clang-format; the tests pass clang-format-14)
set -eu
cd "$(dirname "$0")/.."
fmt=${1:-clang-format}
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z -- '*.h' '*.cpp' '*.inc'
else
  find . \( -path './build*' -o -path ./ui/node_modules -o -path ./.git \) -prune -o \
    \( -name '*.h' -o -name '*.cpp' -o -name '*.inc' \) -type f -print0
fi | xargs -0 -r "$fmt" --dry-run --Werror
