#!/usr/bin/env bash
# Builds the library in release mode and runs the benchmarks.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh"
cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DVANTOR_AA_BUILD_TESTS=OFF \
  -DVANTOR_AA_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$root/build-bench" -j "$(nproc)"
"$root/build-bench/bench/vantor_bench" "$@"
