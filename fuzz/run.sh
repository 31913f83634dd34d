#!/bin/sh
# Builds one fuzz target and runs it for SECONDS from its seed corpus (new inputs go to a scratch
# corpus beside the build, never into the seeds). An input counts as a hang only after 60 s, so a
# machine whose every processor is busy does not turn a slow input into a finding.
#   fuzz/run.sh fuzz_exif 20
set -eu
target=${1:?usage: run.sh TARGET SECONDS}
seconds=${2:?usage: run.sh TARGET SECONDS}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TORVEL_FUZZ_BUILD:-${TMPDIR:-/tmp}/torvel-build-fuzz}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DTORVEL_FUZZ=ON -DTORVEL_BUILD_TESTS=OFF -DTORVEL_BUILD_BENCH=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
fi
cmake --build "$build" --target "$target" -j"$(nproc)" >/dev/null
scratch="$build/fuzz-corpus/$target"
mkdir -p "$scratch"
exec "$build/fuzz/$target" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=2048 \
  -max_len=262144 "$scratch" "$root/fuzz/corpus/$target"
