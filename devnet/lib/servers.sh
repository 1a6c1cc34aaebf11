# Shared by start.sh and held.sh (sourced): starting the devnet's servers,
# recording them in run/pids, and waiting until they answer on 127.0.0.1.
# The caller sets DEVNET_DIR, PIDS (the run/pids file) and STARTED_AT_MS, and
# declares STARTED_PIDS=() (what it started, for stopping on failure).

ENTRY_POINT=0x0000000071727De22E5E9d8BAf0edAc6f37da032
ENTRY_POINT_V08=0x4337084D9E255Ff0702461CF8895CE9E3b5Ff108
BUNDLER_API=${DEVNET_BUNDLER_API:-v2}
PRIORITY_FEE_GWEI=1   # the bundler's static priority fee and the service's tip basis
ANVIL="$DEVNET_DIR/node_modules/@foundry-rs/anvil-linux-amd64/bin/anvil"
ALTO="$DEVNET_DIR/node_modules/@pimlico/alto/esm/cli/alto.js"
SAY_PREFIX=${SAY_PREFIX:-devnet}

say() { printf '[%s +%ss] %s\n' "$SAY_PREFIX" "$(awk -v s="$STARTED_AT_MS" -v n="$(date +%s%3N)" 'BEGIN{printf "%.2f",(n-s)/1000}')" "$*"; }

# stop_pids PID...: SIGTERM to each, newest (last) first, then SIGKILL to any
# still running after 5 s.
stop_pids() {
  local i pid pids=("$@")
  for ((i=${#pids[@]}-1; i>=0; i--)); do kill -TERM "${pids[i]}" 2>/dev/null || true; done
  for ((i=${#pids[@]}-1; i>=0; i--)); do
    pid=${pids[i]}
    for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
  done
}

# launch NAME LOG COMMAND...: starts the command detached from the terminal
# (own session), records "NAME PID" in run/pids; the PID in LAUNCHED_PID.
launch() {
  local name=$1 log=$2; shift 2
  setsid "$@" </dev/null >"$log" 2>&1 &
  local pid=$!
  STARTED_PIDS+=("$pid")
  echo "$name $pid" >>"$PIDS"
  LAUNCHED_PID=$pid
}

# launch_bundler NAME LOG PORT_FILE PORT NODE_URL EXECUTOR_KEYS UTILITY_KEY
# [FLAG...]: the bundler as every devnet bundler runs (both EntryPoints, the
# static priority fee, kept on 127.0.0.1 by the preload, which writes the
# bound port to PORT_FILE), plus the given flags.
launch_bundler() {
  local name=$1 log=$2 port_file=$3 port=$4 node_url=$5 executors=$6 utility=$7; shift 7
  DEVNET_LISTEN_REPORT="$port_file" launch "$name" "$log" \
    node --require "$DEVNET_DIR/lib/listen-loopback.cjs" "$ALTO" \
    --entrypoints "$ENTRY_POINT,$ENTRY_POINT_V08" \
    --rpc-url "$node_url" \
    --executor-private-keys "$executors" \
    --utility-private-key "$utility" \
    --safe-mode false \
    --log-level warn \
    --port "$port" \
    --static-max-priority-fee-per-gas "$PRIORITY_FEE_GWEI" \
    --block-time 250 \
    "$@"
}

# Fails unless every listening socket of the PID is on 127.0.0.1.
check_loopback() {
  local name=$1 pid=$2 lines bad
  lines=$(ss -Hltunp 2>/dev/null | grep -E "pid=$pid," || true)
  if [ -z "$lines" ]; then echo "$name (PID $pid) has no listening socket" >&2; return 1; fi
  bad=$(printf '%s\n' "$lines" | awk '{print $5}' | grep -vE '^127\.0\.0\.1:[0-9]+$' || true)
  if [ -n "$bad" ]; then echo "$name (PID $pid) listens beyond 127.0.0.1: $bad" >&2; return 1; fi
  say "$name (PID $pid) listens on $(printf '%s\n' "$lines" | awk '{print $5}' | sort -u | tr '\n' ' ')only"
}

# Waits for a file written by a starting server, while that server lives.
wait_file() {
  local file=$1 pid=$2 timeout_ds=$3
  for _ in $(seq 1 "$timeout_ds"); do
    [ -s "$file" ] && return 0
    kill -0 "$pid" 2>/dev/null || { echo "process $pid exited" >&2; return 1; }
    sleep 0.1
  done
  echo "timed out waiting for $file" >&2
  return 1
}

json_port() { sed -n 's/.*"port":\([0-9]*\).*/\1/p' "$1"; }

# Retries a JSON-RPC call until it returns a result; fails after the timeout
# (tenths of a second) or when the PID (if given) has exited.
probe() {
  local url=$1 method=$2 timeout_ds=$3 pid=${4:-} out=""
  for _ in $(seq 1 "$timeout_ds"); do
    out=$(curl -s --max-time 5 -H 'content-type: application/json' \
      -d "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"$method\",\"params\":[]}" "$url" 2>/dev/null || true)
    case "$out" in *'"result"'*) return 0 ;; esac
    if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then echo "process $pid exited" >&2; return 1; fi
    sleep 0.1
  done
  echo "$method at $url gave no result in time: ${out:-no answer}" >&2
  return 1
}
