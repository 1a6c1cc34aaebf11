#!/usr/bin/env bash
# Builds the reference documentation (HTML) of the public headers with
# Doxygen: scripts/docs.sh [OUTPUT_DIR] (default build-docs; the pages go to
# OUTPUT_DIR/html). Installs doxygen when it is missing. Any Doxygen warning
# (an undocumented declaration, field or parameter, a broken reference)
# fails the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/build-docs}")

if ! command -v doxygen >/dev/null 2>&1; then
  echo "installing: doxygen"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends doxygen
fi

version=$(sed -n 's/^project(vantor_aa VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
log="$out/doxygen-warnings.log"
mkdir -p "$out"
rm -rf "$out/html" "$log"
# docs/Doxyfile, with this run's version and output folder.
cat >"$out/Doxyfile" <<CONF
@INCLUDE = $root/docs/Doxyfile
PROJECT_NUMBER = $version
OUTPUT_DIRECTORY = $out
WARN_LOGFILE = $log
CONF

# The paths in docs/Doxyfile are relative to the repository root.
status=0
(cd "$root" && doxygen "$out/Doxyfile") || status=$?
if ((status != 0)) || [[ -s $log ]]; then
  [[ -f $log ]] && cat "$log" >&2
  echo "doxygen failed (warnings are errors): see $log" >&2
  exit 1
fi
echo "reference documentation: $out/html/index.html"
