#!/usr/bin/env bash
# Builds the benchmarks in release mode (build-bench), runs them with
# repetitions in random interleaving, writes build-bench/bench.json, prints
# the side-by-side table (bench/ratios.py), then runs the memory check over
# many sends. See bench/README.md.
#
#   bash scripts/bench.sh [Google Benchmark flags...]
#   BENCH_REPETITIONS (default 20 runs of at least BENCH_MIN_TIME, 0.1 s, per
#   row) and BENCH_SENDS (default 100000) adjust the run;
#   BENCH_BUILD_TYPE=RelWithDebInfo measures the library's default build (-O2)
#   instead of Release (-O3).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
repetitions=${BENCH_REPETITIONS:-20}
min_time=${BENCH_MIN_TIME:-0.1}
sends=${BENCH_SENDS:-100000}
build_type=${BENCH_BUILD_TYPE:-Release}

bash "$root/scripts/deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE="$build_type" -DVANTOR_AA_BUILD_TESTS=OFF \
  -DVANTOR_AA_BUILD_EXAMPLES=OFF -DVANTOR_AA_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target vantor_bench vantor_rss_bench

echo "== vantor_bench ($build_type build, $repetitions repetitions of each row, interleaved)"
"$build/bench/vantor_bench" --benchmark_repetitions="$repetitions" --benchmark_min_time="$min_time" \
  --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true --benchmark_out="$build/bench.json" --benchmark_out_format=json "$@"
echo
python3 "$root/bench/ratios.py" "$build/bench.json"
echo
echo "== vantor_rss_bench: peak memory over $sends sends"
"$build/bench/vantor_rss_bench" "$sends" | tee "$build/rss.txt"
