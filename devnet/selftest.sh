#!/usr/bin/env bash
# Self-test of the devnet: starts it, runs smoke.mjs (end-to-end through the
# hosted-endpoint service) and scripts/check-contracts.mjs (the account
# contracts, the fault fixtures and the library's signature validator),
# starts, restarts and stops the held bundler (held.sh), checks that
# build/contracts.json and src/core/signature_validator_code.hpp match their
# sources (with --rebuild-check; takes a few seconds), and stops it again,
# also on failure or interrupt. Ends with "N passed, M failed".
set -uo pipefail
DEVNET_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$DEVNET_DIR"

started=0
cleanup() { [ "$started" = 1 ] && ./stop.sh; }
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

passed=0; failed=0
run() {
  local name=$1; shift
  if "$@"; then passed=$((passed+1)); echo "selftest: ok   $name"; else failed=$((failed+1)); echo "selftest: FAIL $name"; fi
}

# The held bundler starts, comes back on its port after a restart holding
# nothing, and stops.
held_cycle() {
  ./held.sh start >/dev/null || return 1
  local before after url status
  before=$(sed -n 's/^HELD_BUNDLER_PORT=//p' run/held.env)
  url=$(sed -n 's/^HELD_RPC_URL=//p' run/held.env)
  ./held.sh restart >/dev/null || { ./held.sh stop >/dev/null; return 1; }
  after=$(sed -n 's/^HELD_BUNDLER_PORT=//p' run/held.env)
  status=$(curl -s -H 'content-type: application/json' \
    -d '{"jsonrpc":"2.0","id":1,"method":"pimlico_getUserOperationStatus","params":["0x'"$(printf '%064d' 0)"'"]}' "$url")
  ./held.sh stop >/dev/null || return 1
  [ -n "$before" ] && [ "$before" = "$after" ] && [[ "$status" == *'"not_found"'* ]] && [ ! -f run/held.env ]
}

if [ "${1:-}" = "--rebuild-check" ]; then
  [ -d node_modules/solc ] || npm ci --ignore-scripts --no-audit --no-fund >/dev/null 2>&1
  run "build/contracts.json matches contracts/*.sol" node scripts/build-contracts.mjs --check
  run "src/core/signature_validator_code.hpp matches signature_validator.sol" node scripts/build-validator.mjs --check
fi
if ./start.sh; then
  started=1
  passed=$((passed+1)); echo "selftest: ok   start"
  run "smoke (end-to-end through the hosted endpoint)" node smoke.mjs
  run "account contracts" node scripts/check-contracts.mjs
  run "held bundler: start, restart on its port, stop" held_cycle
else
  failed=$((failed+1)); echo "selftest: FAIL start"
fi
echo "selftest: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
