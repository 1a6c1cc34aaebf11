#!/usr/bin/env bash
# The main job: installs what it needs, builds the library for the local
# devnet, starts the devnet, and runs the example host program against it: a
# deploying batch through the built-in gas middleware, a sponsored second
# operation and a third prepared, reviewed, signed and submitted apart; then
# the owner's own address as an EIP-7702 account on EntryPoint v0.8, a first
# batch delegating it and a second without the delegation; each waited for
# until its receipt. The devnet is stopped on every exit path.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export VANTOR_AA_DEVNET_SERVICE_PORT=${VANTOR_AA_DEVNET_SERVICE_PORT:-47311}

step="installing packages and building the library"
on_exit() {
  local rc=$?
  if ((rc != 0)); then
    echo "main job failed while $step (exit $rc); devnet logs: $root/devnet/run/*.log" >&2
  fi
  bash "$root/devnet/stop.sh" >/dev/null 2>&1 || true
}
trap on_exit EXIT
trap 'exit 130' INT TERM
bash "$root/scripts/deps.sh"
mapfile -t settings < <(bash "$root/scripts/devnet_settings.sh")
bash "$root/scripts/build.sh" "$root/build" -DVANTOR_AA_BUILD_TESTS=OFF -DVANTOR_AA_BUILD_BENCHMARKS=OFF "${settings[@]}"

step="starting the devnet"
started=$(date +%s%N)
DEVNET_SERVICE_PORT=$VANTOR_AA_DEVNET_SERVICE_PORT bash "$root/devnet/start.sh"
# shellcheck disable=SC1091
source "$root/devnet/run/devnet.env"

step="funding the account"
demo="$root/build/examples/devnet_demo"
address=$("$demo" "$DEVNET_PROJECT_ID" "$DEVNET_CHAIN_ID" --address-only)
# The first operation pays for itself: fund the counterfactual address from a
# test account the node holds the key of.
curl -sf -H 'content-type: application/json' "$DEVNET_NODE_URL" \
  -d "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"eth_sendTransaction\",\"params\":[{\"from\":\"$DEVNET_FUNDED_ADDRESS\",\"to\":\"$address\",\"value\":\"0xde0b6b3a7640000\"}]}" \
  >/dev/null
echo "funded $address with 1 ETH"
step="running the example host program (library status and message above)"
"$demo" "$DEVNET_PROJECT_ID" "$DEVNET_CHAIN_ID"
echo "devnet start to the end of the demo (five receipts and a refusal): $(( ($(date +%s%N) - started) / 1000000 )) ms"
