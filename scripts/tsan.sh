#!/usr/bin/env bash
# Builds the unit tests with ThreadSanitizer and runs the tests that share
# handles between threads (a separate check, not part of scripts/test.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh"
flags=-fsanitize=thread
cmake -S "$root" -B "$root/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS=$flags -DCMAKE_CXX_FLAGS=$flags \
  -DCMAKE_EXE_LINKER_FLAGS=$flags -DCMAKE_SHARED_LINKER_FLAGS=$flags >/dev/null
cmake --build "$root/build-tsan" -j "$(nproc)" --target vantor_unit_tests
TSAN_OPTIONS=halt_on_error=1 "$root/build-tsan/tests/vantor_unit_tests" --gtest_filter='Threads.*:LastError.*'
