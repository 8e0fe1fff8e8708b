#!/usr/bin/env bash
# Websocket push throughput against ddsperf: `ddsperf pub` writes its KeyedSeq samples on
# "DDSPerfRDataKS"; the web integration service reads them with a reliable keep-all reader of
# that type, bound by one JSON websocket session (web_integration_ws_bench), which counts the
# samples of the "b_push" messages and the gaps in their sequence numbers. Just before, the same
# `ddsperf pub` against `ddsperf sub` on another domain is the direct reference. Loopback only.
# The reader keeps all samples up to max_samples (10000), which bounds one push.
#
# Pushes do not wait for the client: a session more than its send queue (16 MiB) behind is closed
# (1008), which the line reports; WS_BENCH_RATE (e.g. "50000Hz") makes `ddsperf pub` write at that
# rate instead of as fast as it can.
#
# Usage: websocket-push-bench.sh [build-dir]; DDSPERF_BENCH_SECONDS (default 8) is the length of
# each run, WS_BENCH_DOMAIN (default 230) the first of the two domain ids used.
set -uo pipefail
dir=${1:-build-bench}
svc="$dir/bin/web_integration_service"
client="$dir/bin/web_integration_ws_bench"
secs=${DDSPERF_BENCH_SECONDS:-8}
dom=${WS_BENCH_DOMAIN:-230}
if ! command -v ddsperf >/dev/null 2>&1; then echo "ddsperf not installed: websocket benchmark skipped"; exit 0; fi
if [ ! -x "$svc" ] || [ ! -x "$client" ]; then echo "$svc or $client not built: websocket benchmark skipped"; exit 0; fi

work=$(mktemp -d)
trap 'kill -TERM ${s:-} 2>/dev/null; rm -rf "$work"' EXIT
. "$(dirname "$0")/bench-loopback.sh"
loopback_config "$work"
ddsperf_reader_config "$work/ws.xml" "$dom" '<resource_limits><max_samples>10000</max_samples></resource_limits>'
rate() { grep -oE 'rate [0-9.]+ kS/s' "$1" | tail -n 3 | awk '{s+=$2; n++} END {if (n) printf "%.1f", s/n; else print 0}'; }

echo "== websocket push benchmark (load average $(cut -d' ' -f1-3 /proc/loadavg))"
for size in 64 1024; do
  timeout $((secs + 2)) ddsperf -D "$secs" -i $((dom + 1)) pub size "$size" >/dev/null 2>&1 & p=$!
  timeout $((secs + 2)) ddsperf -D "$secs" -i $((dom + 1)) sub >"$work/direct" 2>&1
  wait $p
  "$svc" -cfgFile "$work/ws.xml" -cfgName bench -enableWebSockets -listeningPorts 127.0.0.1:0 >"$work/service.log" 2>&1 & s=$!
  port=""
  for _ in $(seq 1 100); do
    port=$(grep -oE 'Listening on 127.0.0.1:[0-9]+' "$work/service.log" | head -n 1 | cut -d: -f2)
    [ -n "$port" ] && break
    sleep 0.1
  done
  curl -s -X POST -H "Content-Type: application/json" --data '[{"name":"bench"}]' \
    "http://127.0.0.1:$port/dds/v1/websocket_connections" >/dev/null
  "$client" "$port" bench /dds/rest1/applications/app/domain_participants/p/subscribers/sub/data_readers/r \
    $((secs + 2)) >"$work/ws" 2>&1 & c=$!
  sleep 1
  timeout $((secs + 2)) ddsperf -D "$secs" -i "$dom" pub ${WS_BENCH_RATE:-} size "$size" >/dev/null 2>&1
  wait $c
  kill -TERM $s 2>/dev/null; wait $s 2>/dev/null
  ws=$(grep -oE 'rate [0-9.]+' "$work/ws" | awk '{print $2}')
  d=$(rate "$work/direct")
  printf '%6s B  websocket %8s kS/s  direct %8s kS/s  ratio %5s  %s\n' "$size" "${ws:-0}" "$d" \
    "$(awk -v a="${ws:-0}" -v b="$d" 'BEGIN { if (b>0) printf "%.3f", a/b; else print "n/a" }')" \
    "$(grep -oE 'samples [0-9]+ lost [0-9]+' "$work/ws")$(grep -q 'status 1008' "$work/service.log" && echo ', session closed (1008)')"
done
