#!/usr/bin/env bash
# Runs every fuzz target for a bounded time (FUZZ_SECONDS each, default 30).
set -euo pipefail
dir=${1:-build-fuzz}
secs=${FUZZ_SECONDS:-30}
list="$dir/fuzzers.txt"
if [ ! -s "$list" ]; then echo "no fuzz targets registered"; exit 0; fi
while read -r f; do
  [ -n "$f" ] || continue
  name=$(basename "$f")
  corpus="$dir/corpus/$name"
  mkdir -p "$corpus"
  echo "== $name (${secs}s)"
  "$f" -max_total_time="$secs" -max_len=4096 -print_final_stats=1 "$corpus"
done < "$list"
