#!/usr/bin/env bash
# The main job: installs what it needs, builds the library and runs the
# example host program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh"
bash "$root/scripts/build.sh" "$root/build" -DVANTOR_AA_BUILD_TESTS=OFF
"$root/build/examples/offline_demo"
