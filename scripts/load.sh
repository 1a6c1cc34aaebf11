#!/usr/bin/env bash
# Load run: OPS user operations sent by THREADS threads through one context
# that reuses its connections, against a devnet of its own; every operation's
# receipt is awaited and its execution counted on chain. Reports operations
# per second and the median and 99th percentile of the send (aa_send_userop)
# and of inclusion (send start to receipt). See bench/load/README.md.
#
#   scripts/load.sh [OPS] [THREADS] [JSON_FILE]
#
# Defaults: 200 operations, 8 threads, build-load/load.json. Starts and stops
# the devnet (devnet/start.sh, devnet/stop.sh): none may be running.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
ops=${1:-200}
threads=${2:-8}
build=$root/build-load
json=${3:-$build/load.json}
port=47311   # the hosted endpoint's port built into the tests (VANTOR_AA_DEVNET_SERVICE_PORT)

bash "$root/scripts/deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVANTOR_AA_E2E_TESTS=ON \
  -DVANTOR_AA_BUILD_EXAMPLES=OFF -DVANTOR_AA_BUILD_BENCHMARKS=OFF \
  -DVANTOR_AA_DEVNET_SERVICE_PORT=$port >/dev/null
cmake --build "$build" -j 2 --target vantor_e2e_tests

started=0
cleanup() { [[ $started == 1 ]] && bash "$root/devnet/stop.sh" >/dev/null || true; }
trap cleanup EXIT
trap 'exit 130' INT TERM
DEVNET_SERVICE_PORT=$port bash "$root/devnet/start.sh" >"$build/devnet-start.log" 2>&1 || {
  cat "$build/devnet-start.log" >&2
  exit 1
}
started=1

rm -f "$json"
# The library's warning lines (a refused send) and gtest's output go to the log.
VANTOR_LOAD_OPS=$ops VANTOR_LOAD_THREADS=$threads VANTOR_LOAD_REPORT=$json \
  "$build/tests/e2e/vantor_e2e_tests" --gtest_filter='Load.*' >"$build/load.log" 2>&1 || {
  grep -v '^warning: ' "$build/load.log" | tail -n 40 >&2
  echo "load: FAILED; full output in $build/load.log, devnet logs in devnet/run/" >&2
  exit 1
}
python3 - "$json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))
print(f"{r['operations']} operations, {r['threads']} threads, {r['accounts']} accounts: "
      f"{r['seconds']:.1f} s, {r['operations_per_second']:.1f} operations/s")
print(f"send:      median {r['send_ms']['median']:.0f} ms, p99 {r['send_ms']['p99']:.0f} ms")
print(f"inclusion: median {r['inclusion_ms']['median']:.0f} ms, p99 {r['inclusion_ms']['p99']:.0f} ms")
print(f"base fee after the run: {int(r['base_fee_after'], 16)} wei")
PY
echo "JSON: $json"
