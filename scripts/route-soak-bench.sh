#!/usr/bin/env bash
# Routing soak, 64-byte samples, ROUTE_SOAK_SAMPLES (default 10,000,000) each:
#   adapter   vozuvi_dds_route_bench's soak: the DDS adapter's stream reader and writer forwarding
#             domain A -> B inside the benchmark process; heap allocations per routed sample on
#             the forwarding thread after a warm-up of a tenth of the samples, and the process's
#             resident memory before, at its peak and after.
#   service   tools/routing_service with one reliable topic route (input history bounded to 4096
#             samples), veskc_native_peer src on domain A and sink on domain B; the service's
#             resident memory (VmRSS) sampled every second from the fifth: the first sample,
#             after a quarter of the samples taken, the peak, and at the end.
# Both start writing once the sink received a probe (no sample lost to a late match).
#
# Usage: route-soak-bench.sh [build-dir]; ROUTE_SOAK_SAMPLES, ROUTE_SOAK_DOMAIN (default 227).
set -uo pipefail
dir=${1:-build-bench}
rs="$dir/bin/routing_service"
peer="$dir/bin/veskc_native_peer"
bench="$dir/bin/vozuvi_dds_route_bench"
total=${ROUTE_SOAK_SAMPLES:-10000000}
dom=${ROUTE_SOAK_DOMAIN:-227}

echo "== route soak, $total samples of 64 B (load average $(cut -d' ' -f1-3 /proc/loadavg))"
if [ -x "$bench" ]; then
  VOZUVI_ROUTE_BENCH_SOAK=$total "$bench" --benchmark_filter=BM_RoutedSoak 2>&1 | grep -E 'BM_RoutedSoak|error' |
    sed 's/^/adapter: /'
else
  echo "$bench not built: adapter soak skipped"
fi

. "$(dirname "$0")/bench-loopback.sh"
require_built "service soak" "$rs" "$peer"
loopback_workdir
unset VESK_DDS_CONFIG
topic=RouteSoak_$$
q='<reliability><kind>RELIABLE_RELIABILITY_QOS</kind></reliability><history><kind>KEEP_ALL_HISTORY_QOS</kind></history>'
# The output waits up to 30 s for room (default 100 ms): on a loaded machine a write that times
# out drops its sample and the sink would wait for it to the end.
qo='<reliability><kind>RELIABLE_RELIABILITY_QOS</kind><max_blocking_time><sec>30</sec><nanosec>0</nanosec></max_blocking_time></reliability><history><kind>KEEP_ALL_HISTORY_QOS</kind></history>'
p() { echo "<participant name=\"$1\"><domain_id>$2</domain_id><register_type name=\"VeskTest::Plain\" type_ref=\"VeskTest::Plain\"/></participant>"; }
cat > "$work/route.xml" <<X
<dds><types><module name="VeskTest"><struct name="Plain" extensibility="final"><member name="text" type="string"/><member name="value" type="int32"/></struct></module></types><routing_service name="soak"><domain_route name="d">$(p A "$dom")$(p B $((dom + 1)))<session name="s"><topic_route name="r"><input participant="A"><topic_name>$topic</topic_name><registered_type_name>VeskTest::Plain</registered_type_name><datareader_qos>$q<resource_limits><max_samples>4096</max_samples></resource_limits></datareader_qos></input><output participant="B"><topic_name>$topic</topic_name><registered_type_name>VeskTest::Plain</registered_type_name><datawriter_qos>$qo</datawriter_qos></output></topic_route></session></domain_route></routing_service></dds>
X
limit=$((120 + total / 20000))
"$rs" -cfgFile "$work/route.xml" -cfgName soak >"$work/service.log" 2>&1 & service=$!
"$peer" sink $((dom + 1)) "$topic" "$total" "$limit" "$work/go" >"$work/sink" & sink=$!
"$peer" src "$dom" "$topic" "$total" 64 "$limit" "$work/go" >/dev/null & src=$!
rss() { awk '/^VmRSS/ {print $2}' "/proc/$service/status" 2>/dev/null; }
# Sampled once a second from the fifth second on (discovery done, samples flowing).
: >"$work/rss"
t=0
while kill -0 $sink 2>/dev/null; do
  t=$((t + 1))
  [ $t -ge 5 ] && rss >>"$work/rss"
  sleep 1
done
wait $src $sink
end=$(rss)
kill -TERM $service 2>/dev/null; wait $service 2>/dev/null
read -r n ns < <(awk '/^RECEIVED/ {print $2, $3}' "$work/sink")
first=$(head -n 1 "$work/rss"); peak=$(sort -n "$work/rss" | tail -n 1)
q1=$(awk '{v[NR]=$1} END {if (NR) print v[int(NR/4)+1]}' "$work/rss")
printf 'service: %s of %s samples routed, %s kS/s; VmRSS KiB at start %s, after a quarter %s, peak %s, at the end %s (%d samples)\n' \
  "${n:-0}" "$total" "$(awk -v n="${n:-0}" -v ns="${ns:-0}" 'BEGIN {if (ns>0) printf "%.1f", n/(ns/1e9)/1000; else print 0}')" \
  "${first:-?}" "${q1:-?}" "${peak:-?}" "${end:-?}" "$(wc -l <"$work/rss")"
echo "(load average now $(cut -d' ' -f1-3 /proc/loadavg))"
exit 0
