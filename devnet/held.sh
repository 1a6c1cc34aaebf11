#!/usr/bin/env bash
# A held bundler for fault tests, beside a running devnet (start.sh first):
# a second bundler on the same chain node, the same program and flags as the
# main one, with its own executor and utility keys (lib/roles.env), its debug
# endpoints on and bundling only when asked (debug_bundler_sendBundleNow), and
# a second hosted-endpoint service in front of it. Both on 127.0.0.1 only,
# recorded in run/pids (so stop.sh stops them too), logs in
# run/held-bundler.log and run/held-service.log.
#
#   devnet/held.sh start     # start both, write run/held.env
#   devnet/held.sh restart   # stop the bundler only and start it again on
#                            # the same port (its mempool is lost); waits
#                            # until it answers; the service keeps running
#   devnet/held.sh stop      # stop both, remove run/held.env
#
# Ports: OS-chosen unless HELD_BUNDLER_PORT or HELD_SERVICE_PORT is set.
set -euo pipefail

DEVNET_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
RUN="$DEVNET_DIR/run"
PIDS="$RUN/pids"
HELD_ENV="$RUN/held.env"
STARTED_AT_MS=$(date +%s%3N)
STARTED_PIDS=()
SAY_PREFIX=held
# shellcheck source=lib/servers.sh
source "$DEVNET_DIR/lib/servers.sh"
# shellcheck source=lib/pids.sh
source "$DEVNET_DIR/lib/pids.sh"
# shellcheck source=lib/roles.env
source "$DEVNET_DIR/lib/roles.env"

EXTRA_FLAGS=(--enable-debug-endpoints true --bundle-mode manual)

# The recorded PID of NAME in run/pids, if it is still ours.
recorded_pid() {
  local name pid
  [ -f "$PIDS" ] || return 1
  while read -r name pid; do
    if [ "$name" = "$1" ] && devnet_pid_is_ours "$name" "$pid"; then echo "$pid"; return 0; fi
  done <"$PIDS"
  return 1
}

# Removes the lines of the given names from run/pids.
forget() {
  [ -f "$PIDS" ] || return 0
  local pattern
  pattern="^($(IFS='|'; echo "$*")) "
  grep -vE "$pattern" "$PIDS" >"$PIDS.tmp" || true
  mv "$PIDS.tmp" "$PIDS"
}

# Sets KEY=value in run/held.env.
set_env() {
  sed "s|^$1=.*|$1=$2|" "$HELD_ENV" >"$HELD_ENV.tmp" && mv "$HELD_ENV.tmp" "$HELD_ENV"
}

fail_started() {
  local rc=$?
  trap - EXIT
  if [ "$rc" -ne 0 ]; then
    echo "held: FAILED while ${STEP:-starting} (exit $rc); logs: $RUN/held-bundler.log, $RUN/held-service.log" >&2
    tail -n 15 "$RUN/held-bundler.log" 2>/dev/null | sed 's/^/    /' >&2 || true
    if [ ${#STARTED_PIDS[@]} -gt 0 ]; then
      stop_pids "${STARTED_PIDS[@]}"
      forget held-bundler held-service
    fi
  fi
  exit "$rc"
}

# Starts the held bundler on PORT (0: any) and waits until it answers.
start_bundler() {
  local port=$1 bundler_port
  STEP="starting the held bundler"
  rm -f "$RUN/held-bundler.port"
  launch_bundler held-bundler "$RUN/held-bundler.log" "$RUN/held-bundler.port" "$port" "$DEVNET_NODE_URL" \
    "$DEVNET_HELD_BUNDLER_EXECUTOR_KEYS" "$DEVNET_HELD_BUNDLER_UTILITY_KEY" "${EXTRA_FLAGS[@]}"
  HELD_BUNDLER_PID=$LAUNCHED_PID
  wait_file "$RUN/held-bundler.port" "$HELD_BUNDLER_PID" 600
  bundler_port=$(json_port "$RUN/held-bundler.port")
  HELD_BUNDLER_PORT=$bundler_port
  HELD_BUNDLER_URL="http://127.0.0.1:$bundler_port/$BUNDLER_API/rpc"
  probe "$HELD_BUNDLER_URL" eth_supportedEntryPoints 300 "$HELD_BUNDLER_PID"
  check_loopback held-bundler "$HELD_BUNDLER_PID"
}

cmd=${1:-}
case "$cmd" in
  start)
    [ -f "$RUN/devnet.env" ] || { echo "held: the devnet is not running (no run/devnet.env): devnet/start.sh first" >&2; exit 1; }
    if pid=$(recorded_pid held-bundler) || pid=$(recorded_pid held-service); then
      echo "held: already running (PID $pid); devnet/held.sh stop first" >&2
      exit 1
    fi
    forget held-bundler held-service
    # shellcheck disable=SC1091
    source "$RUN/devnet.env"
    trap fail_started EXIT
    rm -f "$HELD_ENV" "$RUN/held-service.port"
    STEP="starting the held service"
    launch held-service "$RUN/held-service.log" node "$DEVNET_DIR/service/server.mjs" \
      --node "$DEVNET_NODE_URL" --bundler-port-file "$RUN/held-bundler.port" --bundler-api "$BUNDLER_API" \
      --project-id "$DEVNET_PROJECT_ID" --port "${HELD_SERVICE_PORT:-0}" --port-file "$RUN/held-service.port" \
      --priority-fee-wei "${PRIORITY_FEE_GWEI}000000000"
    HELD_SERVICE_PID=$LAUNCHED_PID
    start_bundler "${HELD_BUNDLER_PORT:-0}"
    STEP="waiting for the held service"
    wait_file "$RUN/held-service.port" "$HELD_SERVICE_PID" 100
    SERVICE_PORT=$(json_port "$RUN/held-service.port")
    HOSTED="http://127.0.0.1:$SERVICE_PORT"
    RPC_URL="$HOSTED/api/v3/$DEVNET_PROJECT_ID/chain/$DEVNET_CHAIN_ID"
    probe "$RPC_URL" eth_supportedEntryPoints 100 "$HELD_SERVICE_PID"
    check_loopback held-service "$HELD_SERVICE_PID"
    {
      echo "# Written by devnet/held.sh on $(date -u +%Y-%m-%dT%H:%M:%SZ). KEY=value lines, no quoting."
      echo "HELD_BUNDLER_URL=$HELD_BUNDLER_URL"
      echo "HELD_BUNDLER_PORT=$HELD_BUNDLER_PORT"
      echo "HELD_RPC_URL=$RPC_URL"
      echo "HELD_HOSTED_BASE_URL=$HOSTED"
      echo "HELD_SERVICE_PORT=$SERVICE_PORT"
      echo "HELD_BUNDLER_PID=$HELD_BUNDLER_PID"
      echo "HELD_SERVICE_PID=$HELD_SERVICE_PID"
    } >"$HELD_ENV.tmp"
    mv "$HELD_ENV.tmp" "$HELD_ENV"
    trap - EXIT
    say "ready: $RPC_URL (bundler $HELD_BUNDLER_URL, bundles on debug_bundler_sendBundleNow); env: $HELD_ENV"
    ;;
  restart)
    [ -f "$HELD_ENV" ] || { echo "held: not running (no run/held.env): devnet/held.sh start first" >&2; exit 1; }
    # shellcheck disable=SC1090
    source "$HELD_ENV"
    # shellcheck disable=SC1091
    source "$RUN/devnet.env"
    port=$HELD_BUNDLER_PORT
    if pid=$(recorded_pid held-bundler); then stop_pids "$pid"; fi
    forget held-bundler
    trap fail_started EXIT
    start_bundler "$port"
    [ "$HELD_BUNDLER_PORT" = "$port" ] || { echo "held: the bundler came back on port $HELD_BUNDLER_PORT, not $port" >&2; exit 1; }
    set_env HELD_BUNDLER_PID "$HELD_BUNDLER_PID"
    trap - EXIT
    say "bundler restarted (PID $HELD_BUNDLER_PID) on port $port"
    ;;
  stop)
    pids=()
    for name in held-service held-bundler; do
      if pid=$(recorded_pid "$name"); then pids+=("$pid"); fi
    done
    [ ${#pids[@]} -eq 0 ] || stop_pids "${pids[@]}"
    forget held-bundler held-service
    rm -f "$HELD_ENV" "$RUN/held-bundler.port" "$RUN/held-service.port"
    echo "held: stopped ${pids[*]:-nothing}"
    ;;
  *)
    echo "usage: devnet/held.sh start|restart|stop" >&2
    exit 2
    ;;
esac
