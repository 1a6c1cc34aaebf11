#!/usr/bin/env bash
# Prints the CMake -D flags that build the library for the local devnet: its
# fixed contract addresses and its hosted endpoint on 127.0.0.1.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
port=${VANTOR_AA_DEVNET_SERVICE_PORT:-47311}
grep -E '^VANTOR_AA_[A-Z0-9_]+=0x[0-9a-fA-F]{40}$' "$root/devnet/build/addresses.env" | sed 's/^/-D/'
echo "-DVANTOR_AA_HOSTED_BASE_URL=http://127.0.0.1:$port"
