#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (idempotent).
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libsecp256k1-dev rapidjson-dev libcurl4-openssl-dev
  python3 openssl ca-certificates curl iproute2 util-linux
  libgtest-dev libgmock-dev libbenchmark-dev
  doxygen python3-pip libssl-dev
  abigail-tools
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# The devnet runs on Node.js (20 where the machine has it; Debian's otherwise).
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
