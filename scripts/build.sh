#!/usr/bin/env bash
# Configures and builds the whole project into build/: optimised (-O2), without debug information,
# which keeps a full build of a fresh clone short on a small machine, and with warnings as errors
# (the CI build is this one).
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DTORVEL_WERROR=ON >/dev/null
cmake --build "$top/build" -j "$(nproc)"
