#!/usr/bin/env bash
# Builds and runs the whole test suite: a regular build with warnings as
# errors, then the same suite under AddressSanitizer and UndefinedBehaviorSanitizer,
# then every fuzz target for a short time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh"

# CTest's fixtures stop the servers after the tests; should the run itself be
# interrupted, stop them here, by their recorded PIDs, and take the test
# certificate authority out of the trust store.
cleanup() {
  bash "$root/devnet/stop.sh" >/dev/null 2>&1 || true
  for tree in "$root/build-test" "$root/build-asan"; do
    [[ -f $tree/tests/http/server/server.pid ]] && bash "$root/tests/http/fixture.sh" stop "$tree/tests/http/server" >/dev/null 2>&1
  done
  return 0
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "== build and test (warnings as errors)"
bash "$root/scripts/build.sh" "$root/build-test" -DVANTOR_AA_WERROR=ON -DVANTOR_AA_E2E_TESTS=ON
ctest --test-dir "$root/build-test" --output-on-failure -j "$(nproc)"

echo "== build and test (AddressSanitizer + UndefinedBehaviorSanitizer)"
# Unoptimized: under the sanitizers an optimized build of the test suite takes
# about four times as long to compile, and the checks are the same.
bash "$root/scripts/build.sh" "$root/build-asan" -DVANTOR_AA_SANITIZE=ON -DVANTOR_AA_WERROR=ON -DVANTOR_AA_E2E_TESTS=ON \
  -DCMAKE_BUILD_TYPE=Debug
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$root/build-asan" --output-on-failure -j "$(nproc)"

# Every fuzz target for a short fixed time over its committed seeds, so a
# parser that breaks on hostile input blocks a landing (longer runs: see
# fuzz/README.md).
echo "== fuzz every target for ${VANTOR_AA_FUZZ_SECONDS:-15} s (libFuzzer, ASan+UBSan)"
bash "$root/scripts/fuzz.sh" "${VANTOR_AA_FUZZ_SECONDS:-15}"
