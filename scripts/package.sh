#!/usr/bin/env bash
# Builds the Debian packages from the repository:
#
#   bash scripts/package.sh [OUT_DIR]        (default: build-deb)
#
# Copies the tree's files (tracked and new, not ignored: what a clean clone
# has, plus uncommitted work) to OUT_DIR/vantor-aa-VERSION, installs the
# build dependencies that debian/control names (mk-build-deps; with
# DEB_BUILD_PROFILES=nocheck the test-only ones are left out) and runs
# `dpkg-buildpackage -us -uc -b` there. The packages (.deb), the .changes and
# the .buildinfo land in OUT_DIR; the log in OUT_DIR/build.log. The package
# build runs the project's CTest suite unless DEB_BUILD_OPTIONS has nocheck:
#
#   DEB_BUILD_OPTIONS="nocheck parallel=2" DEB_BUILD_PROFILES=nocheck bash scripts/package.sh
#
# Then `lintian OUT_DIR/*.changes`, and scripts/package-check.sh installs and
# tries the packages.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(mkdir -p "${1:-$root/build-deb}" && cd "${1:-$root/build-deb}" && pwd)
export DEBIAN_FRONTEND=noninteractive

need=()
for p in dpkg-dev devscripts equivs fakeroot; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if ((${#need[@]})); then
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

version=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
src=$out/vantor-aa-$version
rm -rf "$src"
mkdir -p "$src"
(cd "$root" && git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' f; do if [[ -e $f || -L $f ]]; then printf '%s\0' "$f"; fi; done |
  tar --null -T - -cf -) | tar -C "$src" -xf -
rm -f "$out"/*.deb "$out"/*.changes "$out"/*.buildinfo

# The build dependencies as one throwaway package that depends on them
# (removed again with apt-get autoremove --purge vantor-aa-build-deps).
profiles=${DEB_BUILD_PROFILES:-}
(cd "$out" && mk-build-deps --install --remove ${profiles:+--build-profiles "$profiles"} \
  --tool 'apt-get -y -qq --no-install-recommends' "$src/debian/control" >/dev/null &&
  rm -f vantor-aa-build-deps_*)
cd "$src"
dpkg-checkbuilddeps ${profiles:+-P"$profiles"}

start=$(date +%s)
status=0
# Debian's own tools only (no interpreter or compiler of the user's PATH).
PATH=/usr/sbin:/usr/bin:/sbin:/bin dpkg-buildpackage -us -uc -b ${profiles:+-P"$profiles"} >"$out/build.log" 2>&1 ||
  status=$?
echo "dpkg-buildpackage exited $status after $(($(date +%s) - start)) s (log: $out/build.log)"
if ((status != 0)); then
  tail -n 60 "$out/build.log"
  exit "$status"
fi
ls -l "$out"/*.deb
