#!/usr/bin/env bash
# Starts or stops the local test servers of the HTTP client tests.
#
#   fixture.sh start DIR PYTHON SERVER_SCRIPT
#   fixture.sh stop DIR
#
# start generates a test certificate authority, a server certificate for the
# DNS name "localhost" issued by it and a self-signed one outside the trust
# store, adds the authority to the system trust store, and starts the server in
# the background with its PID in DIR/server.pid. stop kills that PID and takes
# the authority out of the trust store again. Both run as root.
set -euo pipefail

action=$1
dir=$(mkdir -p "$2" && cd "$2" && pwd)
# One trust-store entry per build tree, so two trees testing at once do not
# remove each other's authority.
ca_file=/usr/local/share/ca-certificates/vantor-aa-test-$(printf %s "$dir" | md5sum | cut -c1-12).crt
lock=/tmp/vantor-aa-test-ca.lock

update_trust_store() {
  flock "$lock" update-ca-certificates >/dev/null
}

# Kills the server recorded in DIR/server.pid, if it is still that server.
stop_server() {
  [[ -f $dir/server.pid ]] || return 0
  local pid
  pid=$(<"$dir/server.pid")
  if [[ -r /proc/$pid/cmdline ]] && tr '\0' ' ' <"/proc/$pid/cmdline" | grep -q "server.py $dir"; then
    kill "$pid"
    while kill -0 "$pid" 2>/dev/null; do sleep 0.1; done
  fi
  rm -f "$dir/server.pid"
}

make_certificates() {
  local ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
  openssl req -x509 "${ec[@]}" -keyout "$dir/ca.key" -out "$dir/ca.crt" -days 30 \
    -subj "/CN=libvantor_aa test CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
  openssl req "${ec[@]}" -keyout "$dir/server.key" -out "$dir/server.csr" -subj "/CN=localhost" 2>/dev/null
  printf '%s\n' "subjectAltName=DNS:localhost" "basicConstraints=CA:FALSE" \
    "keyUsage=critical,digitalSignature" "extendedKeyUsage=serverAuth" >"$dir/server.ext"
  openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.crt" -CAkey "$dir/ca.key" -CAcreateserial \
    -out "$dir/server.crt" -days 30 -extfile "$dir/server.ext" 2>/dev/null
  openssl req -x509 "${ec[@]}" -keyout "$dir/untrusted.key" -out "$dir/untrusted.crt" -days 30 \
    -subj "/CN=localhost" -addext "subjectAltName=DNS:localhost" 2>/dev/null
}

case $action in
  start)
    python=$3
    script=$4
    stop_server
    rm -f "$dir/ports"
    make_certificates
    cp "$dir/ca.crt" "$ca_file"
    update_trust_store
    setsid "$python" "$script" "$dir" </dev/null >"$dir/server.log" 2>&1 &
    echo $! >"$dir/server.pid"
    for _ in $(seq 300); do
      [[ -f $dir/ports ]] && exit 0
      kill -0 "$(<"$dir/server.pid")" 2>/dev/null || break
      sleep 0.1
    done
    echo "the test server did not start:" >&2
    cat "$dir/server.log" >&2
    exit 1
    ;;
  stop)
    stop_server
    rm -f "$ca_file"
    update_trust_store
    ;;
  *)
    echo "usage: $0 start DIR PYTHON SERVER_SCRIPT | stop DIR" >&2
    exit 2
    ;;
esac
