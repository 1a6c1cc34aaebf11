#!/usr/bin/env bash
# Coverage-guided fuzzing with libFuzzer (clang 14), separate from the test
# suite: installs clang and its libFuzzer runtime (Debian packages, skipped
# when installed), builds the targets of fuzz/ in build-fuzz/ with
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs each target for
# SECONDS (default 60). See fuzz/README.md.
#
#   bash scripts/fuzz.sh [SECONDS] [TARGET...]
#     TARGET: json apply rpc_reply hex rpc_error send_options send_with eip7702 revert (default: all)
#   VANTOR_AA_FUZZ_RUNS=N bash scripts/fuzz.sh SECONDS TARGET
#     stops each target after N executions (or SECONDS, whichever comes first)
#
# Exits 1 when a target found a crash, a leak, a timeout or ran out of memory;
# the input is kept under build-fuzz/artifacts/TARGET/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-fuzz

all_targets=(json apply rpc_reply hex rpc_error send_options send_with eip7702 revert)
# Longest input per target: JSON deep enough for the 512-level nesting limit;
# several replies in one input; hex text past the 1024 bytes an address is
# decoded in; error texts past the record's 4096-byte bound; a signature past
# the 4096 bytes aa_userop_set_signature takes; revert data and receipts
# past the 8192-byte area revert data is decoded in.
declare -A max_len=([json]=8192 [apply]=4096 [rpc_reply]=8192 [hex]=4200 [rpc_error]=8192 [send_options]=4400
                    [send_with]=8192 [eip7702]=8192 [revert]=20000)

seconds=${1:-60}
if ! [[ $seconds =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: bash scripts/fuzz.sh [SECONDS] [TARGET...]  (targets: ${all_targets[*]})" >&2
  exit 2
fi
(($# > 0)) && shift
targets=("$@")
((${#targets[@]})) || targets=("${all_targets[@]}")
runs=${VANTOR_AA_FUZZ_RUNS:-}
if [[ -n $runs ]] && ! [[ $runs =~ ^[1-9][0-9]*$ ]]; then
  echo "VANTOR_AA_FUZZ_RUNS must be a positive number of executions" >&2
  exit 2
fi
for t in "${targets[@]}"; do
  [[ -n ${max_len[$t]:-} ]] || { echo "unknown target '$t' (targets: ${all_targets[*]})" >&2; exit 2; }
done

# Packages: the library's build dependencies and clang 14 with libFuzzer.
packages=(cmake make pkg-config libsecp256k1-dev rapidjson-dev libcurl4-openssl-dev clang-14 libclang-rt-14-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
echo "== $(clang++-14 --version | head -n 1) (libFuzzer from libclang-rt-14-dev $(dpkg-query -W -f='${Version}' libclang-rt-14-dev))"

# A tree configured with another compiler is configured afresh.
if [[ -f $build/CMakeCache.txt ]] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++-14$' "$build/CMakeCache.txt"; then
  rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi
echo "== build ($build)"
CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVANTOR_AA_BUILD_FUZZERS=ON -DVANTOR_AA_BUILD_TESTS=OFF -DVANTOR_AA_BUILD_EXAMPLES=OFF \
  -DVANTOR_AA_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" --target vantor_fuzzers -j "$(nproc)"

found=0
summary=()
for t in "${targets[@]}"; do
  corpus=$build/corpus/$t        # grows from run to run; the seeds stay in fuzz/corpus/
  artifacts=$build/artifacts/$t
  log=$build/logs/$t.log
  mkdir -p "$corpus" "$artifacts" "$build/logs"
  stamp=$(mktemp)
  echo "== fuzz_$t: ${seconds} s${runs:+ or $runs runs}, -max_len=${max_len[$t]} (log: $log)"
  rc=0
  (cd "$artifacts" && "$build/fuzz/fuzz_$t" -max_total_time="$seconds" ${runs:+-runs="$runs"} -max_len="${max_len[$t]}" \
    -timeout=10 -rss_limit_mb=2048 -dict="$root/fuzz/dict/$t.dict" -artifact_prefix="$artifacts/" \
    -print_final_stats=1 "$corpus" "$root/fuzz/corpus/$t") >"$log" 2>&1 || rc=$?

  done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1 || true)
  [[ -n $done_line ]] || done_line=$(grep -E '^#[0-9]+[[:space:]]' "$log" | tail -n 1 || true)
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$done_line")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$done_line")
  corp=$(sed -n 's/.* corp: \([0-9]*\/[0-9a-zA-Z]*\).*/\1/p' <<<"$done_line")
  mapfile -t new_artifacts < <(find "$artifacts" -maxdepth 1 -type f -newer "$stamp" \
    \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | sort)
  rm -f "$stamp"

  line="fuzz_$t: ${execs:-?} runs, ${rate:-?} exec/s, cov ${cov:-?}, ft ${ft:-?}, corpus ${corp:-?}"
  if ((rc != 0)) || ((${#new_artifacts[@]})); then
    found=1
    line+=" -- FAILED (exit $rc)"
    echo "$line"
    grep -E 'SUMMARY|fuzz check failed|ERROR: libFuzzer|ERROR: AddressSanitizer|runtime error' "$log" | head -n 5 | sed 's/^/   /'
    for a in "${new_artifacts[@]}"; do
      echo "   input: $a (replay: $build/fuzz/fuzz_$t $a)"
    done
  else
    line+=" -- no finding"
    echo "$line"
  fi
  summary+=("$line")
done

echo "== summary"
printf '%s\n' "${summary[@]}"
exit "$found"
