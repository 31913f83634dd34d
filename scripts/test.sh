#!/usr/bin/env bash
# The whole test suite from a fresh machine: installs the packages, builds, runs every fuzz target
# for 10 seconds from its seed corpus, then every test (ctest holds the C++ suites and the
# interface's suites: its logic under node --test and its page in chromium).
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh"
"$top/scripts/fuzz.sh" 10
cd "$top/build"
ctest --output-on-failure -j "$(nproc)" --timeout 300
