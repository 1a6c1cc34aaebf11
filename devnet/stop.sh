#!/usr/bin/env bash
# Stops the devnet processes recorded in run/pids (by PID, newest first; the
# held bundler and its service of held.sh too):
# SIGTERM, then SIGKILL after 5 s. A PID whose process no longer runs the
# recorded program (PID reuse) is left alone.
set -uo pipefail
DEVNET_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
PIDS="$DEVNET_DIR/run/pids"
if [ ! -f "$PIDS" ]; then
  echo "devnet: not running (no run/pids)"
  exit 0
fi
mapfile -t entries < <(tac "$PIDS")
# shellcheck source=lib/pids.sh
source "$DEVNET_DIR/lib/pids.sh"
targets=()
for e in "${entries[@]}"; do
  read -r name pid <<<"$e"
  if devnet_pid_is_ours "$name" "$pid"; then
    kill -TERM "$pid" 2>/dev/null && targets+=("$name:$pid")
  fi
done
for t in "${targets[@]}"; do
  pid=${t#*:}
  for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null; echo "devnet: killed ${t%%:*} (PID $pid)"; fi
done
rm -f "$PIDS" "$DEVNET_DIR/run/devnet.env" "$DEVNET_DIR/run/cmake.args" "$DEVNET_DIR/run/held.env"
echo "devnet: stopped ${targets[*]:-nothing}"
