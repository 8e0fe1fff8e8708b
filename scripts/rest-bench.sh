#!/usr/bin/env bash
# REST benchmark of the web integration service (web_integration_rest_bench: the service with
# resource caching and keep-alive connections, plus a bare "/bench/bare" path answering 204
# without DDS). Loopback only, multicast off.
#
#   throughput  wrk, 4 keep-alive connections, POSTs of a JSON write_sample_seq of 100 64-byte
#               KeyedSeq samples into ddsperf's own type and topic ("DDSPerfRDataKS"), counted by
#               `ddsperf sub`; just before, `ddsperf pub size 64` -> `ddsperf sub` on another
#               domain is the direct reference. (ddsperf's loss count means nothing here: every
#               POST carries the same sequence numbers.)
#   latency     wrk, concurrency 8, single-sample POSTs to the data writer and to the bare path
#               of the same server: median and 99th percentile.
#   memory      a second service with a reader on the topic: after a warm-up of every request
#               thread, single-sample POSTs and GETs taking the reader's samples, alternating, in
#               rounds of wrk until 100,000 of each were answered; resident memory of the service
#               after each round.
#
# Usage: rest-bench.sh [build-dir]; DDSPERF_BENCH_SECONDS (default 8) is the length of each timed
# run, REST_BENCH_DOMAIN (default 227) the first of the two domain ids used.
set -uo pipefail
dir=${1:-build-bench}
server="$dir/bin/web_integration_rest_bench"
secs=${DDSPERF_BENCH_SECONDS:-8}
dom=${REST_BENCH_DOMAIN:-227}
lua=$(cd "$(dirname "$0")" && pwd)/rest-bench
if ! command -v ddsperf >/dev/null 2>&1; then echo "ddsperf not installed: REST benchmark skipped"; exit 0; fi
if ! command -v wrk >/dev/null 2>&1; then echo "wrk not installed: REST benchmark skipped"; exit 0; fi
if [ ! -x "$server" ]; then echo "$server not built: REST benchmark skipped"; exit 0; fi

work=$(mktemp -d)
s=""
trap '[ -n "$s" ] && kill -TERM $s 2>/dev/null; rm -rf "$work"' EXIT
. "$(dirname "$0")/bench-loopback.sh"
loopback_config "$work"
reliable='<reliability><kind>RELIABLE_RELIABILITY_QOS</kind></reliability><history><kind>KEEP_ALL_HISTORY_QOS</kind></history>'
config() { # file with-reader
  {
    echo '<dds><types><struct name="KeyedSeq" extensibility="final"><member name="seq" type="uint32"/><member name="keyval" type="uint32" key="true"/><member name="baggage" type="uint8" sequenceMaxLength="-1"/></struct></types>'
    echo "<web_integration_service name=\"bench\"><application name=\"app\"><domain_participant name=\"p\" domain_id=\"$dom\">"
    echo '<register_type name="KeyedSeq" type_ref="KeyedSeq"/><topic name="DDSPerfRDataKS" register_type_ref="KeyedSeq"/>'
    echo "<publisher name=\"pub\"><data_writer name=\"w\" topic_ref=\"DDSPerfRDataKS\"><datawriter_qos>$reliable</datawriter_qos></data_writer></publisher>"
    if [ "$2" = yes ]; then
      echo "<subscriber name=\"sub\"><data_reader name=\"r\" topic_ref=\"DDSPerfRDataKS\"><datareader_qos>$reliable</datareader_qos></data_reader></subscriber>"
    fi
    echo '</domain_participant></application></web_integration_service></dds>'
  } > "$1"
}
start_server() { # config
  "$server" "$1" bench >"$work/server.log" 2>&1 & s=$!
  port=""
  for _ in $(seq 1 100); do
    port=$(grep -oE '^PORT [0-9]+' "$work/server.log" | cut -d' ' -f2)
    [ -n "$port" ] && return 0
    sleep 0.1
  done
  echo "server did not start:"; cat "$work/server.log"; exit 1
}
stop_server() { kill -TERM "$s" 2>/dev/null; wait "$s" 2>/dev/null; s=""; }
# Mean of the per-second rates of a ddsperf sub above a tenth of the best (the seconds it was fed).
rate() { grep -oE 'rate [0-9.]+ kS/s' "$1" | awk '{r[NR]=$2; if ($2>m) m=$2} END {for (i in r) if (r[i]>m/10) {s+=r[i]; n++}; if (n) printf "%.1f", s/n; else print 0}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b>0) printf "%.2f", a/b; else print "n/a" }'; }
percentile() { grep -E "^ +$1% " "$2" | awk '{print $2}'; }
# A wrk latency ("293.00us", "1.20ms", "2.01s") in microseconds.
micros() { echo "$1" | awk '/us$/ {printf "%.0f", $0+0} /ms$/ {printf "%.0f", ($0+0)*1000} /[0-9]s$/ {printf "%.0f", ($0+0)*1000000}'; }

writer=/dds/rest1/applications/app/domain_participants/p/publishers/pub/data_writers/w
reader=/dds/rest1/applications/app/domain_participants/p/subscribers/sub/data_readers/r
echo "== REST benchmark (load average $(cut -d' ' -f1-3 /proc/loadavg))"

# Throughput.
timeout $((secs + 2)) ddsperf -D "$secs" -i $((dom + 1)) pub size 64 >/dev/null 2>&1 & p=$!
timeout $((secs + 2)) ddsperf -D "$secs" -i $((dom + 1)) sub 2>&1 | grep --line-buffered ' total ' >"$work/direct"
wait $p
config "$work/write.xml" no
start_server "$work/write.xml"
timeout $((secs + 6)) ddsperf -D $((secs + 4)) -i "$dom" sub 2>&1 | grep --line-buffered ' total ' >"$work/rest" & d=$!
sleep 2
wrk -t4 -c4 -d"${secs}s" -s "$lua/write-seq.lua" "http://127.0.0.1:$port$writer" >"$work/wrk-seq" 2>&1
wait $d
a=$(rate "$work/rest"); b=$(rate "$work/direct")
printf 'throughput  REST %8s kS/s (%s POSTs/s of 100)  direct %8s kS/s  ratio %5s\n' "$a" \
  "$(grep -oE 'Requests/sec: +[0-9.]+' "$work/wrk-seq" | awk '{print $2}')" "$b" "$(ratio "$a" "$b")"

# Latency of single-sample POSTs against the bare path.
REST_BENCH_SAMPLES=1 wrk -t2 -c8 -d"${secs}s" --latency -s "$lua/write-seq.lua" "http://127.0.0.1:$port/bench/bare" >"$work/bare" 2>&1
REST_BENCH_SAMPLES=1 wrk -t2 -c8 -d"${secs}s" --latency -s "$lua/write-seq.lua" "http://127.0.0.1:$port$writer" \
  >"$work/one" 2>&1
stop_server
for q in 50 99; do
  w=$(micros "$(percentile $q "$work/one")"); z=$(micros "$(percentile $q "$work/bare")")
  printf 'latency p%s write %7s us  bare %7s us  ratio %5s\n' "$q" "$w" "$z" "$(ratio "$w" "$z")"
done

# Resident memory over 100,000 writes and 100,000 reads: 2-second rounds of wrk until that many
# requests were answered, the service's VmRSS after each.
config "$work/memory.xml" yes
start_server "$work/memory.xml"
# First 64 connections for 3 seconds: every request thread of the web server makes its cached
# sample, buffers and wait-set (a few tens of kB each) before the counting starts.
REST_BENCH_READER=$reader wrk -t4 -c64 -d3s -s "$lua/write-read.lua" "http://127.0.0.1:$port$writer" >/dev/null 2>&1
warm=$(awk '/^VmRSS/ {print $2}' "/proc/$s/status")
total=0
rss=()
counts=()
while [ "$total" -lt 200000 ]; do
  REST_BENCH_READER=$reader wrk -t2 -c2 -d2s -s "$lua/write-read.lua" "http://127.0.0.1:$port$writer" \
    >"$work/memory" 2>&1
  n=$(grep -oE '[0-9]+ requests in' "$work/memory" | awk '{print $1}')
  [ -z "$n" ] || [ "$n" -eq 0 ] && { echo "memory round failed:"; cat "$work/memory"; break; }
  grep -h 'Non-2xx' "$work/memory"
  total=$((total + n))
  counts+=("$total")
  rss+=("$(awk '/^VmRSS/ {print $2}' "/proc/$s/status")")
done
stop_server
printf 'memory      requests answered: %s\n' "${counts[*]}"
printf 'memory      VmRSS kB after warm-up %s, after each: %s\n' "$warm" "${rss[*]}"
[ ${#rss[@]} -ge 1 ] && printf 'memory      growth over the counted requests: %s kB\n' "$((rss[${#rss[@]} - 1] - warm))"
