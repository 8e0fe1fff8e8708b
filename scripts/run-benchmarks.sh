#!/usr/bin/env bash
# Runs every benchmark binary listed by the build and prints its figures.
set -euo pipefail
dir=${1:-build-bench}
list="$dir/benchmarks.txt"
if [ ! -s "$list" ]; then echo "no benchmarks registered"; exit 0; fi
while read -r b; do
  [ -n "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.2
done < "$list"
