#!/usr/bin/env bash
# Starts the local devnet: chain node (Prague, with EIP-7702), EntryPoint v0.7,
# the test account contracts and the verifying paymaster, EntryPoint v0.8 with
# its Simple7702Account delegate, the bundler serving both EntryPoints, and the
# hosted-endpoint service; every server on 127.0.0.1 only. Writes run/devnet.env (and
# run/cmake.args), logs to run/*.log, PIDs to run/pids. On failure it says
# which component failed and where its log is, and stops what it started.
#
# Ports: OS-chosen unless DEVNET_NODE_PORT, DEVNET_BUNDLER_PORT or
# DEVNET_SERVICE_PORT is set. Stop with devnet/stop.sh.
set -euo pipefail

DEVNET_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$DEVNET_DIR"
RUN="$DEVNET_DIR/run"
PIDS="$RUN/pids"
STARTED_AT_MS=$(date +%s%3N)
CHAIN_ID=31337
PROJECT_ID=devnet-project

STEP="setup"
STEP_LOG=""
STARTED_PIDS=()

# shellcheck source=lib/servers.sh
source "$DEVNET_DIR/lib/servers.sh"

stop_started() {
  stop_pids "${STARTED_PIDS[@]}"
  rm -f "$PIDS"
}

on_exit() {
  local rc=$?
  trap - EXIT INT TERM
  if [ "$rc" -ne 0 ]; then
    echo "devnet: FAILED while starting: $STEP (exit $rc)" >&2
    if [ -n "$STEP_LOG" ]; then
      echo "devnet: its log is $STEP_LOG; last lines:" >&2
      tail -n 25 "$STEP_LOG" 2>/dev/null | sed 's/^/    /' >&2 || true
    fi
    if [ ${#STARTED_PIDS[@]} -gt 0 ]; then
      echo "devnet: stopping what was started (PIDs ${STARTED_PIDS[*]})" >&2
      stop_started
    fi
  fi
  exit "$rc"
}
trap on_exit EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

step() { STEP="$1"; STEP_LOG="${2:-}"; }

# ---------------------------------------------------------------------------
step "checking for a running devnet"
# shellcheck source=lib/pids.sh
source "$DEVNET_DIR/lib/pids.sh"
mkdir -p "$RUN"
if [ -f "$PIDS" ]; then
  while read -r name pid; do
    if devnet_pid_is_ours "$name" "$pid"; then
      echo "devnet: already running ($name PID $pid); run devnet/stop.sh first" >&2
      STEP="checking for a running devnet (already running)"
      trap - EXIT; exit 1
    fi
  done <"$PIDS"
  rm -f "$PIDS"
fi
rm -f "$RUN"/*.port "$RUN"/*.env "$RUN/cmake.args"

step "system tools (node, npm, curl, ss, setsid)" "$RUN/apt.log"
command -v node >/dev/null && command -v npm >/dev/null || { echo "node and npm (Node 20) are needed" >&2; exit 1; }
if ! command -v curl >/dev/null || ! command -v ss >/dev/null || ! command -v setsid >/dev/null; then
  say "installing curl, iproute2, util-linux (apt-get)"
  { apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y curl iproute2 util-linux; } >"$RUN/apt.log" 2>&1
fi

step "npm dependencies" "$RUN/npm.log"
if [ ! -x "$ANVIL" ] || [ ! -f "$ALTO" ] || [ ! -d node_modules/ethers ] || [ ! -d node_modules/@account-abstraction/contracts ] || [ ! -d node_modules/@account-abstraction/contracts-v08 ]; then
  say "installing npm dependencies (npm ci)"
  # The chain node's binary comes in its platform package (an optional
  # dependency); no install script is needed.
  npm ci --ignore-scripts --no-audit --no-fund >"$RUN/npm.log" 2>&1
fi
[ -x "$ANVIL" ] || { echo "no anvil binary at $ANVIL" >&2; exit 1; }
[ -f build/contracts.json ] || { echo "build/contracts.json is missing: node scripts/build-contracts.mjs" >&2; exit 1; }

# ---------------------------------------------------------------------------
# shellcheck source=lib/roles.env
source "$DEVNET_DIR/lib/roles.env"

step "chain node (anvil)" "$RUN/anvil.log"
launch anvil "$RUN/anvil.log" "$ANVIL" --host 127.0.0.1 --port "${DEVNET_NODE_PORT:-0}" --chain-id "$CHAIN_ID" \
  --block-base-fee-per-gas 0 --hardfork prague
ANVIL_PID=$LAUNCHED_PID
NODE_PORT=""
for _ in $(seq 1 200); do
  NODE_PORT=$(grep -oE 'Listening on 127\.0\.0\.1:[0-9]+' "$RUN/anvil.log" 2>/dev/null | head -n1 | sed 's/.*://' || true)
  [ -n "$NODE_PORT" ] && break
  kill -0 "$ANVIL_PID" 2>/dev/null || { echo "anvil exited" >&2; exit 1; }
  sleep 0.05
done
[ -n "$NODE_PORT" ] || { echo "anvil did not report its port" >&2; exit 1; }
NODE_URL="http://127.0.0.1:$NODE_PORT"
probe "$NODE_URL" eth_chainId 100 "$ANVIL_PID"
check_loopback anvil "$ANVIL_PID"

# The bundler and the service boot while the contracts deploy.
step "bundler (alto)" "$RUN/bundler.log"
launch_bundler bundler "$RUN/bundler.log" "$RUN/bundler.port" "${DEVNET_BUNDLER_PORT:-0}" "$NODE_URL" \
  "$DEVNET_BUNDLER_EXECUTOR_KEYS" "$DEVNET_BUNDLER_UTILITY_KEY"
BUNDLER_PID=$LAUNCHED_PID

step "hosted-endpoint service" "$RUN/service.log"
launch service "$RUN/service.log" node "$DEVNET_DIR/service/server.mjs" \
  --node "$NODE_URL" --bundler-port-file "$RUN/bundler.port" --bundler-api "$BUNDLER_API" \
  --project-id "$PROJECT_ID" --port "${DEVNET_SERVICE_PORT:-0}" --port-file "$RUN/service.port" \
  --priority-fee-wei "${PRIORITY_FEE_GWEI}000000000"
SERVICE_PID=$LAUNCHED_PID

step "contract deployment (EntryPoint v0.7 and v0.8, account contracts, paymasters)" "$RUN/deploy.log"
node scripts/deploy.mjs --rpc "$NODE_URL" --entrypoint --entrypoint-v08 --contracts --env "$RUN/contracts.env" \
  >"$RUN/deploy.log" 2>&1
say "EntryPoint v0.7 and v0.8 with Simple7702Account, account contracts and the two paymasters deployed"

step "bundler (alto)" "$RUN/bundler.log"
wait_file "$RUN/bundler.port" "$BUNDLER_PID" 600
BUNDLER_PORT=$(json_port "$RUN/bundler.port")
BUNDLER_URL="http://127.0.0.1:$BUNDLER_PORT/$BUNDLER_API/rpc"
probe "$BUNDLER_URL" eth_supportedEntryPoints 100 "$BUNDLER_PID"
check_loopback bundler "$BUNDLER_PID"

step "hosted-endpoint service" "$RUN/service.log"
wait_file "$RUN/service.port" "$SERVICE_PID" 100
SERVICE_PORT=$(json_port "$RUN/service.port")
HOSTED="http://127.0.0.1:$SERVICE_PORT"
RPC_URL="$HOSTED/api/v3/$PROJECT_ID/chain/$CHAIN_ID"
probe "$RPC_URL" eth_chainId 100 "$SERVICE_PID"
probe "$RPC_URL" eth_supportedEntryPoints 100 "$SERVICE_PID"
check_loopback service "$SERVICE_PID"

# ---------------------------------------------------------------------------
step "writing run/devnet.env"
{
  echo "# Written by devnet/start.sh on $(date -u +%Y-%m-%dT%H:%M:%SZ). KEY=value lines, no quoting: \`source\` it or parse it."
  echo "DEVNET_STARTED_AT_MS=$STARTED_AT_MS"
  echo "DEVNET_READY_AT_MS=$(date +%s%3N)"
  echo "DEVNET_CHAIN_ID=$CHAIN_ID"
  echo "DEVNET_PROJECT_ID=$PROJECT_ID"
  echo "VANTOR_AA_HOSTED_BASE_URL=$HOSTED"
  echo "DEVNET_RPC_URL=$RPC_URL"
  echo "DEVNET_SERVICE_PORT=$SERVICE_PORT"
  echo "DEVNET_NODE_URL=$NODE_URL"
  echo "DEVNET_NODE_PORT=$NODE_PORT"
  echo "DEVNET_BUNDLER_URL=$BUNDLER_URL"
  echo "DEVNET_BUNDLER_PORT=$BUNDLER_PORT"
  cat "$RUN/contracts.env"
  echo "DEVNET_FUNDED_KEY=$DEVNET_FUNDED_KEY"
  echo "DEVNET_FUNDED_ADDRESS=$DEVNET_FUNDED_ADDRESS"
  echo "DEVNET_SMOKE_KEY=$DEVNET_SMOKE_KEY"
  echo "DEVNET_SMOKE_ADDRESS=$DEVNET_SMOKE_ADDRESS"
  echo "DEVNET_NODE_PID=$ANVIL_PID"
  echo "DEVNET_BUNDLER_PID=$BUNDLER_PID"
  echo "DEVNET_SERVICE_PID=$SERVICE_PID"
  echo "DEVNET_LOG_DIR=$RUN"
} >"$RUN/devnet.env.tmp"
mv "$RUN/devnet.env.tmp" "$RUN/devnet.env"
grep -E '^VANTOR_AA_' "$RUN/devnet.env" | sed 's/^/-D/' >"$RUN/cmake.args"

step "done"
say "ready: hosted endpoint $RPC_URL"
say "env: $RUN/devnet.env  cmake flags: $RUN/cmake.args  logs: $RUN/*.log  stop: devnet/stop.sh"
