#!/usr/bin/env bash
# Latency benchmark: whole sends through a loopback proxy that adds a
# round-trip time, with and without connection reuse, without and with the
# paymaster (see bench/latency/README.md).
#
#   scripts/latency.sh [RTT_MS] [SENDS] [JSON_FILE]
#
# Defaults: 50 ms, 20 sends per row, build-latency/latency.json.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rtt=${1:-50}
sends=${2:-20}
build=$root/build-latency
json=${3:-$build/latency.json}

bash "$root/scripts/deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVANTOR_AA_BUILD_TESTS=OFF \
  -DVANTOR_AA_BUILD_EXAMPLES=OFF -DVANTOR_AA_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j 2 --target vantor_latency_bench

work=$(mktemp -d)
proxy_pid=
cleanup() {
  if [[ -n $proxy_pid ]]; then
    kill "$proxy_pid" 2>/dev/null || true
    wait "$proxy_pid" 2>/dev/null || true
  fi
  bash "$root/tests/http/fixture.sh" stop "$work/server" || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

bash "$root/tests/http/fixture.sh" start "$work/server" python3 "$root/tests/http/server.py"
https_port=$(awk '$1 == "https" { print $2 }' "$work/server/ports")
http_port=$(awk '$1 == "http" { print $2 }' "$work/server/ports")

python3 "$root/bench/latency/proxy.py" --target "$https_port" --rtt-ms "$rtt" \
  --port-file "$work/proxy.port" --counts-file "$work/proxy.counts" >"$work/proxy.log" 2>&1 &
proxy_pid=$!
for _ in $(seq 100); do
  [[ -s $work/proxy.port ]] && break
  kill -0 "$proxy_pid" 2>/dev/null || break
  sleep 0.1
done
if [[ ! -s $work/proxy.port ]]; then
  echo "the proxy did not start:" >&2
  cat "$work/proxy.log" >&2
  exit 1
fi

"$build/bench/vantor_latency_bench" --proxy-port "$(<"$work/proxy.port")" --counts-file "$work/proxy.counts" \
  --server-port "$http_port" --rtt-ms "$rtt" --sends "$sends" --json "$json"
echo "JSON: $json"
