#!/usr/bin/env bash
# Platform write-to-take between two processes against ddsperf, in the same run, 64-byte samples:
#   ddsperf       `ddsperf pub size 64` / `ddsperf sub` on one domain (reliable, keep-all; the
#                 publisher batches its writes): mean of its last three per-second rates.
#   batched       veskc_perf_peer src (a platform DataWriter with the write-batching property,
#                 flushed after the last write) -> veskc_perf_peer sink (a platform DataReader
#                 taking on a wait-set), reliable keep-all: samples over the time from the first
#                 to the last taken.
#   per-sample    the same with a writer without the property (a packet per sample).
# The platform peers run with the platform's embedded configuration; the source starts writing
# once the sink got one of its probes (nothing lost to a late match). Each round runs the three
# one after the other; the last line gives the medians and batched / ddsperf (goal: >= 0.7).
#
# Usage: write-take-bench.sh [build-dir]; WRITE_TAKE_BENCH_ROUNDS (default 3),
# WRITE_TAKE_BENCH_COUNT (samples per platform transfer, default 1000000),
# WRITE_TAKE_BENCH_SECONDS (length of a ddsperf run, default 6), WRITE_TAKE_BENCH_DOMAIN
# (default 218).
set -uo pipefail
dir=${1:-build-bench}
peer="$dir/bin/veskc_perf_peer"
rounds=${WRITE_TAKE_BENCH_ROUNDS:-3}
count=${WRITE_TAKE_BENCH_COUNT:-1000000}
secs=${WRITE_TAKE_BENCH_SECONDS:-6}
dom=${WRITE_TAKE_BENCH_DOMAIN:-218}
if ! command -v ddsperf >/dev/null 2>&1; then echo "ddsperf not installed: write-to-take benchmark skipped"; exit 0; fi
. "$(dirname "$0")/bench-loopback.sh"
require_built "write-to-take benchmark" "$peer"

loopback_workdir
unset VESK_DDS_CONFIG


transfer() { # topic batching -> kS/s (0 when incomplete)
  rm -f "$work/go"
  "$peer" sink $((dom + 1)) "$1" "$count" 120 "$work/go" >"$work/sink" & local s=$!
  VESKC_PERF_WRITE_BATCHING=$2 "$peer" src $((dom + 1)) "$1" "$count" 64 120 "$work/go" >/dev/null
  wait $s
  awk -v want="$count" '/^RECEIVED/ { if ($2 >= want && $3 > 0) printf "%.1f", $2 / ($3 / 1e9) / 1000; else print 0; found=1 } END { if (!found) print 0 }' "$work/sink"
}

results="$work/results"
: >"$results"
echo "== write-to-take benchmark, 64 B (load average $(cut -d' ' -f1-3 /proc/loadavg))"
for round in $(seq 1 "$rounds"); do
  timeout $((secs + 5)) ddsperf -D "$secs" -i "$dom" pub size 64 >/dev/null 2>&1 & p=$!
  timeout $((secs + 5)) ddsperf -D "$secs" -i "$dom" sub >"$work/sub" 2>&1
  wait $p
  ref=$(grep -oE 'rate [0-9.]+ kS/s' "$work/sub" | tail -n 3 | awk '{s+=$2; n++} END {if (n) printf "%.1f", s/n; else print 0}')
  batched=$(transfer "WriteTake_$$_${round}_b" 1)
  single=$(transfer "WriteTake_$$_${round}_s" 0)
  printf 'round %d  ddsperf %8s kS/s  batched %8s kS/s (%s)  per-sample %8s kS/s (%s)\n' "$round" "$ref" \
    "$batched" "$(awk -v a="$batched" -v b="$ref" 'BEGIN {if (b>0) printf "%.2f", a/b; else print "n/a"}')" \
    "$single" "$(awk -v a="$single" -v b="$ref" 'BEGIN {if (b>0) printf "%.2f", a/b; else print "n/a"}')"
  echo "$ref $batched $single" >>"$results"
done
col() { awk -v c="$1" '{print $c}' "$results" | median; }
printf 'medians of %d: ddsperf %s kS/s  batched %s kS/s  per-sample %s kS/s  batched/ddsperf %s  per-sample/ddsperf %s\n' \
  "$rounds" "$(col 1)" "$(col 2)" "$(col 3)" \
  "$(awk -v a="$(col 2)" -v b="$(col 1)" 'BEGIN {if (b>0) printf "%.2f", a/b; else print "n/a"}')" \
  "$(awk -v a="$(col 3)" -v b="$(col 1)" 'BEGIN {if (b>0) printf "%.2f", a/b; else print "n/a"}')"
echo "(load average now $(cut -d' ' -f1-3 /proc/loadavg))"
exit 0
