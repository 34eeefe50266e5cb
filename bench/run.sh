#!/usr/bin/env bash
# Runs every benchmark binary of a build and prints one table of results.
set -euo pipefail
build=${1:?build directory}
shopt -s nullglob
benches=("$build"/bin/bench_*)
if [ ${#benches[@]} -eq 0 ]; then
  echo "no benchmarks built"
  exit 0
fi
for b in "${benches[@]}"; do
  "$b" --benchmark_counters_tabular=true
done
