#!/usr/bin/env bash
# Builds every fuzz target with clang's libFuzzer and sanitizers, then runs each from its seed
# corpus for SECONDS (default 20), as many at once as there are processors. Fails when any run finds
# a crash, a hang or a sanitizer report.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-20}"
export TORVEL_FUZZ_BUILD="${TORVEL_FUZZ_BUILD:-$top/build-fuzz}"
targets=()
for dir in "$top"/fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
cmake -S "$top" -B "$TORVEL_FUZZ_BUILD" -DTORVEL_FUZZ=ON -DTORVEL_BUILD_TESTS=OFF -DTORVEL_BUILD_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$TORVEL_FUZZ_BUILD" --target "${targets[@]}" -j "$(nproc)" >/dev/null
logs="$TORVEL_FUZZ_BUILD/fuzz-logs"
mkdir -p "$logs"
failed=0
run_one() {
  if "$top/fuzz/run.sh" "$1" "$seconds" >"$logs/$1.log" 2>&1; then
    echo "fuzz $1: ${seconds}s clean"
  else
    echo "fuzz $1: FAILED"; tail -n 40 "$logs/$1.log"; return 1
  fi
}
running=0
pids=()
for t in "${targets[@]}"; do
  run_one "$t" & pids+=($!)
  running=$((running + 1))
  if [ "$running" -ge "$(nproc)" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
done
for _ in $(seq "$running"); do wait -n || failed=1; done
exit "$failed"
