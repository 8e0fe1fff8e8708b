#!/usr/bin/env bash
# Platform write-to-take between two processes against ddsperf, in the same run, 64-byte samples,
# reliable keep-all. Each reader is measured against ddsperf's reader of the same kind:
#   ddsperf       `ddsperf pub size 64` / `ddsperf sub` on one domain (the publisher batches its
#                 writes; the subscriber takes in its data-available listener, ddsperf's default):
#                 mean of its last three per-second rates.
#   ddsperf-ws    the same with `ddsperf sub waitset` (its own thread takes after a wait-set wait).
#   batched       veskc_perf_peer src (a platform DataWriter with the write-batching property,
#                 flushed after the last write) -> veskc_perf_peer sink (a platform DataReader
#                 taking in its data-available listener): samples over the time from the first to
#                 the last taken. Goal: batched / ddsperf >= 0.7.
#   batched-ws    the same with the sink taking on its own thread after a wait-set wait on a read
#                 condition; compared with ddsperf-ws.
#   per-sample    the writer without the property (a packet per sample), listener sink.
# The platform peers run with the platform's embedded configuration; the source starts writing
# once the sink got one of its probes (nothing lost to a late match). Each round runs all five one
# after the other; the last line gives the medians and the ratios.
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


transfer() { # topic batching listener -> kS/s (0 when incomplete)
  rm -f "$work/go"
  VESKC_PERF_SINK_LISTENER=$3 "$peer" sink $((dom + 1)) "$1" "$count" 120 "$work/go" >"$work/sink" & local s=$!
  VESKC_PERF_WRITE_BATCHING=$2 "$peer" src $((dom + 1)) "$1" "$count" 64 120 "$work/go" >/dev/null
  wait $s
  awk -v want="$count" '/^RECEIVED/ { if ($2 >= want && $3 > 0) printf "%.1f", $2 / ($3 / 1e9) / 1000; else print 0; found=1 } END { if (!found) print 0 }' "$work/sink"
}

ddsperf_rate() { # sub mode -> kS/s, mean of the last three per-second rates
  timeout $((secs + 5)) ddsperf -D "$secs" -i "$dom" pub size 64 >/dev/null 2>&1 & local p=$!
  timeout $((secs + 5)) ddsperf -D "$secs" -i "$dom" sub "$1" >"$work/sub" 2>&1
  wait $p
  grep -oE 'rate [0-9.]+ kS/s' "$work/sub" | tail -n 3 | awk '{s+=$2; n++} END {if (n) printf "%.1f", s/n; else print 0}'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b>0) printf "%.2f", a/b; else print "n/a"}'; }

results="$work/results"
: >"$results"
echo "== write-to-take benchmark, 64 B (load average $(cut -d' ' -f1-3 /proc/loadavg))"
for round in $(seq 1 "$rounds"); do
  ref=$(ddsperf_rate listener)
  ref_ws=$(ddsperf_rate waitset)
  batched=$(transfer "WriteTake_$$_${round}_b" 1 1)
  batched_ws=$(transfer "WriteTake_$$_${round}_w" 1 0)
  single=$(transfer "WriteTake_$$_${round}_s" 0 1)
  printf 'round %d  ddsperf %s  batched %s (%s)  ddsperf-ws %s  batched-ws %s (%s)  per-sample %s (%s) kS/s\n' \
    "$round" "$ref" "$batched" "$(ratio "$batched" "$ref")" "$ref_ws" "$batched_ws" "$(ratio "$batched_ws" "$ref_ws")" \
    "$single" "$(ratio "$single" "$ref")"
  echo "$ref $batched $ref_ws $batched_ws $single" >>"$results"
done
col() { awk -v c="$1" '{print $c}' "$results" | median; }
printf 'medians of %d: ddsperf %s  batched %s  ddsperf-ws %s  batched-ws %s  per-sample %s kS/s\n' \
  "$rounds" "$(col 1)" "$(col 2)" "$(col 3)" "$(col 4)" "$(col 5)"
printf 'batched/ddsperf %s  batched-ws/ddsperf-ws %s  batched-ws/ddsperf %s  per-sample/ddsperf %s\n' \
  "$(ratio "$(col 2)" "$(col 1)")" "$(ratio "$(col 4)" "$(col 3)")" "$(ratio "$(col 4)" "$(col 1)")" \
  "$(ratio "$(col 5)" "$(col 1)")"
echo "(load average now $(cut -d' ' -f1-3 /proc/loadavg))"
exit 0
