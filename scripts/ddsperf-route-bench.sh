#!/usr/bin/env bash
# Routed throughput against ddsperf: `ddsperf pub` on domain A, tools/routing_service with an
# auto route for "DDSPerf*" topics, `ddsperf sub` on domain B; and, just before each routed run,
# the same ddsperf pair on one domain (the direct reference of that run). Loopback, multicast off.
#
# Cases (route input / output QoS):
#   default       the DDS defaults: best-effort input keeping the last sample of each instance.
#                 ddsperf writes one instance in packets of many samples, so the input keeps one
#                 sample of each packet and the subscriber reports the rest as lost.
#   be-depth      best-effort input keeping the last 2000 samples of each instance.
#   reliable      reliable keep-all input bounded to 4096 samples, reliable keep-all output: no
#                 loss, the publisher is held to the route's pace.
#   reliable-unbatched  as reliable, with a service configuration that does not allow write
#                 batching (one packet per routed sample, as before batching was the default).
# The service runs with the platform's embedded configuration (write batching allowed) except in
# the last case. Every route publishes with the original source timestamps: `ddsperf sub` takes
# a sample with an odd source timestamp for a ping and answers it (`ddsperf pub` stamps its data
# with even times), so a route stamping samples with its own clock turns half of them into pings
# and the sub, not the route, becomes the bound.
#
# Usage: ddsperf-route-bench.sh [build-dir]; DDSPERF_BENCH_SECONDS (default 8) is the length of
# each ddsperf run, DDSPERF_BENCH_DOMAIN (default 224) the first of the three domain ids used,
# DDSPERF_BENCH_SIZES (default "64 8192") the sample sizes, DDSPERF_BENCH_CASES (default all
# four) the cases run and DDSPERF_BENCH_KEYS (default 1) the number of key values (instances) the
# publisher writes, round-robin (ddsperf -n).
set -uo pipefail
dir=${1:-build-bench}
rs="$dir/bin/routing_service"
secs=${DDSPERF_BENCH_SECONDS:-8}
dom=${DDSPERF_BENCH_DOMAIN:-224}
keys=${DDSPERF_BENCH_KEYS:-1}
if ! command -v ddsperf >/dev/null 2>&1; then echo "ddsperf not installed: route benchmark skipped"; exit 0; fi
. "$(dirname "$0")/bench-loopback.sh"
require_built "route benchmark" "$rs"

loopback_workdir
unbatched='<CycloneDDS><Domain Id="any"><General><Interfaces><NetworkInterface name="lo"/></Interfaces><AllowMulticast>false</AllowMulticast></General><Discovery><ParticipantIndex>auto</ParticipantIndex><MaxAutoParticipantIndex>119</MaxAutoParticipantIndex><Peers><Peer Address="127.0.0.1"/></Peers></Discovery></Domain></CycloneDDS>'

reliable_in='<datareader_qos><reliability><kind>RELIABLE_RELIABILITY_QOS</kind></reliability><history><kind>KEEP_ALL_HISTORY_QOS</kind></history><resource_limits><max_samples>4096</max_samples></resource_limits></datareader_qos>'
reliable_out='<datawriter_qos><reliability><kind>RELIABLE_RELIABILITY_QOS</kind></reliability><history><kind>KEEP_ALL_HISTORY_QOS</kind></history></datawriter_qos>'
depth_in='<datareader_qos><history><kind>KEEP_LAST_HISTORY_QOS</kind><depth>2000</depth></history></datareader_qos>'

# Mean of the last three per-second rates a ddsperf sub printed (kS/s).
rate() { grep -oE 'rate [0-9.]+ kS/s' "$1" | tail -n 3 | awk '{s+=$2; n++} END {if (n) printf "%.1f", s/n; else print 0}'; }
lost() { grep -oE 'total [0-9]+ lost [0-9]+' "$1" | tail -n 1 | awk '{print $4+0}'; }

write_config() { # input-qos output-qos
  cat > "$work/route.xml" <<X
<dds><routing_service name="bench"><domain_route name="d"><participant name="A"><domain_id>$dom</domain_id></participant><participant name="B"><domain_id>$((dom + 1))</domain_id></participant><session name="s"><auto_topic_route name="perf"><publish_with_original_timestamp>true</publish_with_original_timestamp><input participant="A"><allow_topic_name_filter>DDSPerf*</allow_topic_name_filter><creation_mode>ON_DOMAIN_MATCH</creation_mode>$1</input><output participant="B"><allow_topic_name_filter>DDSPerf*</allow_topic_name_filter><creation_mode>ON_DOMAIN_MATCH</creation_mode>$2</output></auto_topic_route></session></domain_route></routing_service></dds>
X
}

run_case() { # name size input-qos output-qos service-config
  local name=$1 size=$2 p r
  timeout $((secs + 2)) ddsperf -D "$secs" -i $((dom + 2)) -n "$keys" pub size "$size" >/dev/null 2>&1 & p=$!
  timeout $((secs + 2)) ddsperf -D "$secs" -i $((dom + 2)) -n "$keys" sub >"$work/direct" 2>&1
  wait $p
  write_config "$3" "$4"
  if [ -n "$5" ]; then export VESK_DDS_CONFIG=$5; else unset VESK_DDS_CONFIG; fi
  "$rs" -cfgFile "$work/route.xml" -cfgName bench >"$work/service.log" 2>&1 & r=$!
  sleep 2
  timeout $((secs + 3)) ddsperf -D $((secs + 1)) -i "$dom" -n "$keys" pub size "$size" >/dev/null 2>&1 & p=$!
  timeout $((secs + 3)) ddsperf -D $((secs + 1)) -i $((dom + 1)) -n "$keys" sub >"$work/routed" 2>&1
  wait $p
  kill -TERM $r 2>/dev/null; wait $r 2>/dev/null
  local a b
  a=$(rate "$work/routed"); b=$(rate "$work/direct")
  printf '%-19s %6s B  routed %8s kS/s  direct %8s kS/s  ratio %5s  lost by routed sub %s\n' \
    "$name" "$size" "$a" "$b" "$(awk -v a="$a" -v b="$b" 'BEGIN { if (b>0) printf "%.2f", a/b; else print "n/a" }')" \
    "$(lost "$work/routed")"
}

echo "== ddsperf route benchmark, $keys key value(s) (load average $(cut -d' ' -f1-3 /proc/loadavg))"
cases=" ${DDSPERF_BENCH_CASES:-default be-depth reliable reliable-unbatched} "
for size in ${DDSPERF_BENCH_SIZES:-64 8192}; do
  [[ $cases == *" default "* ]] && run_case default "$size" "" "" ""
  [[ $cases == *" be-depth "* ]] && run_case be-depth "$size" "$depth_in" "" ""
  [[ $cases == *" reliable "* ]] && run_case reliable "$size" "$reliable_in" "$reliable_out" ""
  [[ $cases == *" reliable-unbatched "* ]] && run_case reliable-unbatched "$size" "$reliable_in" "$reliable_out" "$unbatched"
done
exit 0
