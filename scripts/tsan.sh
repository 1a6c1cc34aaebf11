#!/usr/bin/env bash
# Builds the unit tests with ThreadSanitizer and runs the tests that share
# handles between threads (a separate check, not part of scripts/test.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh"
flags=-fsanitize=thread
cmake -S "$root" -B "$root/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS=$flags -DCMAKE_CXX_FLAGS=$flags \
  -DCMAKE_EXE_LINKER_FLAGS=$flags -DCMAKE_SHARED_LINKER_FLAGS=$flags >/dev/null
cmake --build "$root/build-tsan" -j "$(nproc)" --target vantor_unit_tests vantor_http_tests
TSAN_OPTIONS=halt_on_error=1 "$root/build-tsan/tests/vantor_unit_tests" \
  --gtest_filter='Threads.*:LastError.*:RpcErrorRecord.*:Cancel.*'

# Threads sharing one context's pooled connections, and cancels from another
# thread, against the local HTTP servers.
server_dir=$root/build-tsan/tests/http/server
trap 'bash "$root/tests/http/fixture.sh" stop "$server_dir" >/dev/null 2>&1 || true' EXIT
bash "$root/tests/http/fixture.sh" start "$server_dir" python3 "$root/tests/http/server.py"
TSAN_OPTIONS=halt_on_error=1 "$root/build-tsan/tests/http/vantor_http_tests" \
  --gtest_filter='HttpReuse.*Threads*:HttpCancel.*:HttpPostThreads.*'
