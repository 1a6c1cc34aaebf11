#!/usr/bin/env bash
# Records the library's ABI as the baseline that the CTest test abi_check
# compares every build with: tests/abi/libvantor_aa.abi (abidw's XML) and
# tests/abi/constants.txt (the header's constants). Run at a release, and
# after a compatible change that should become part of the baseline:
#
#   bash scripts/abi-baseline.sh [BUILD_DIR]     (default: build-abi)
#
# It builds the shared library (RelWithDebInfo) in BUILD_DIR, runs the check
# against the baseline in place, and writes the new one when the change is
# compatible (added functions, members appended to struct_size records, new
# constants), or when it is incompatible and the SONAME changed with it (a
# new major version in CMakeLists.txt). An incompatible change under the same
# SONAME is refused. Commit the two files it writes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-abi}
abi=$root/tests/abi

bash "$root/scripts/deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTOR_AA_BUILD_TESTS=OFF \
  -DVANTOR_AA_BUILD_EXAMPLES=OFF -DVANTOR_AA_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" --target vantor_aa -j "$(nproc)"

library=$build/libvantor_aa.so
args=(--library "$library" --header "$root/include/vantor_aa.h"
      --abi "$abi/libvantor_aa.abi" --constants "$abi/constants.txt" --cc "${CC:-cc}")

status=0
python3 "$abi/abi_check.py" check "${args[@]}" --work "$build/abi-check" || status=$?
if ((status == 1)); then
  old=$(grep -o "soname='[^']*'" "$abi/libvantor_aa.abi" | head -n1 | cut -d"'" -f2)
  new=$(readelf -d "$library" | sed -n 's/.*Library soname: \[\(.*\)\].*/\1/p')
  if [[ $old == "$new" ]]; then
    echo "abi-baseline: the change above is incompatible and the SONAME is still $new." >&2
    echo "Raise the major version in CMakeLists.txt (project(vantor_aa VERSION ...)), which" >&2
    echo "changes the SONAME (docs/versioning.md), then run this again." >&2
    exit 1
  fi
  echo "abi-baseline: incompatible change with a new SONAME ($old -> $new)"
elif ((status != 0)); then
  exit "$status"
fi

python3 "$abi/abi_check.py" write "${args[@]}"
git -C "$root" status --short -- tests/abi
