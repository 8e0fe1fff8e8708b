#!/usr/bin/env bash
# Routed throughput with the transformation library (libtolvane), each transformed route against
# the same route without a transformation in the same run. Loopback, multicast off; every route
# is reliable keep-all on both sides (the input bounded to 4096 samples), so nothing is lost and
# the publisher is held to the route's pace.
#
#   assign    `ddsperf pub size 64` on domain A, tools/routing_service with a topic route for
#             ddsperf's data topic (KeyedSeq), `ddsperf sub` on domain B; the transformed route
#             copies each sample (same type) and assigns its two integer members (seq, keyval).
#   average   the project's native publisher (demo_rate pub, Demo::Reading) on domain A, a topic
#             route averaging the long member serial over batches of 10 into Demo::SerialAverage,
#             a native subscriber on domain B counting each average as 10 input samples. Its
#             reference is the same publisher routed untransformed (Demo::Reading to a native
#             subscriber); the publisher's direct rate (one domain, no route) is reported too and
#             must exceed the untransformed route's.
#
# Routes publish with the original source timestamps: `ddsperf sub` takes a sample with an odd
# source timestamp for a ping and answers it (`ddsperf pub` stamps its data with even times), so a
# route stamping samples with its own clock would make the sub, not the route, the bound.
#
# Usage: transformation-route-bench.sh [build-dir]; TRANSFORMATION_BENCH_SECONDS (default 8) is
# the length of each run, TRANSFORMATION_BENCH_DOMAIN (default 218) the first of three domain ids.
set -uo pipefail
dir=${1:-build-bench}
rs="$dir/bin/routing_service"
peer="$dir/bin/demo_rate"
lib="$(cd "$dir" 2>/dev/null && pwd)/lib/libtolvane.so"
secs=${TRANSFORMATION_BENCH_SECONDS:-8}
dom=${TRANSFORMATION_BENCH_DOMAIN:-218}
for f in "$rs" "$peer" "$lib"; do
  if [ ! -e "$f" ]; then echo "$f not built: transformation benchmark skipped"; exit 0; fi
done
have_ddsperf=1
command -v ddsperf >/dev/null 2>&1 || have_ddsperf=0

work=$(mktemp -d)
[ -n "${TRANSFORMATION_BENCH_KEEP:-}" ] && echo "work files in $work"
trap '[ -n "${TRANSFORMATION_BENCH_KEEP:-}" ] || rm -rf "$work"' EXIT
. "$(dirname "$0")/bench-loopback.sh"
loopback_config "$work"

reliable_in='<datareader_qos><reliability><kind>RELIABLE_RELIABILITY_QOS</kind></reliability><history><kind>KEEP_ALL_HISTORY_QOS</kind></history><resource_limits><max_samples>4096</max_samples></resource_limits></datareader_qos>'
reliable_out='<datawriter_qos><reliability><kind>RELIABLE_RELIABILITY_QOS</kind></reliability><history><kind>KEEP_ALL_HISTORY_QOS</kind></history></datawriter_qos>'
plugins="<plugin_library name=\"T\"><transformation_plugin name=\"Assign\"><dll>$lib</dll><create_function>QEL_RoutingServiceAssignTransformationPlugin_create</create_function></transformation_plugin><transformation_plugin name=\"Average\"><dll>$lib</dll><create_function>VOZUVIArithmeticTransformationPlugin_create</create_function></transformation_plugin></plugin_library>"
types='<types><struct name="KeyedSeq" extensibility="final"><member name="seq" type="uint32"/><member name="keyval" type="uint32" key="true"/><member name="baggage" type="uint8" sequenceMaxLength="-1"/></struct><module name="Demo"><struct name="Reading" extensibility="final"><member name="sensor_id" type="int32" key="true"/><member name="place" type="string"/><member name="serial" type="int32"/><member name="value" type="float64"/></struct><struct name="SerialAverage" extensibility="final"><member name="average" type="int32"/></struct></module></types>'
assign='<transformation plugin_name="T::Assign"><input_type_name>KeyedSeq</input_type_name><property><value><element><name>seq</name><value>seq</value></element><element><name>keyval</name><value>keyval</value></element></value></property></transformation>'
average='<transformation plugin_name="T::Average"><input_type_name>Demo::Reading</input_type_name><property><value><element><name>qel.routingservice.arithmetictransformation.input_field</name><value>serial</value></element><element><name>qel.routingservice.arithmetictransformation.calculation_field</name><value>average</value></element><element><name>qel.routingservice.arithmetictransformation.sample_batch</name><value>10</value></element></value></property></transformation>'

write_config() { # input-topic input-type output-topic output-type transformation
  cat > "$work/route.xml" <<X
<dds>$types$plugins<routing_service name="bench"><domain_route name="d"><participant name="A"><domain_id>$dom</domain_id><register_type name="$2" type_ref="$2"/></participant><participant name="B"><domain_id>$((dom + 1))</domain_id><register_type name="$4" type_ref="$4"/></participant><session name="s"><topic_route name="r"><publish_with_original_timestamp>true</publish_with_original_timestamp><input participant="A"><topic_name>$1</topic_name><registered_type_name>$2</registered_type_name>$reliable_in</input><output participant="B"><topic_name>$3</topic_name><registered_type_name>$4</registered_type_name>$reliable_out$5</output></topic_route></session></domain_route></routing_service></dds>
X
}

start_service() {
  "$rs" -cfgFile "$work/route.xml" -cfgName bench -skipDefaultFiles >"$work/service.log" 2>&1 & svc=$!
  sleep 2
}
stop_service() { kill -TERM "$svc" 2>/dev/null; wait "$svc" 2>/dev/null; }

# Mean of the last three per-second rates (kS/s): ddsperf sub's and demo_rate sub's lines.
ddsperf_rate() { grep -oE 'rate [0-9.]+ kS/s' "$1" | tail -n 3 | awk '{s+=$2; n++} END {if (n) printf "%.1f", s/n; else print 0}'; }
peer_rate() { grep -oE 'rate [0-9]+ samples/s' "$1" | tail -n 3 | awk '{s+=$2; n++} END {if (n) printf "%.1f", s/n/1000; else print 0}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b>0) printf "%.2f", a/b; else print "n/a" }'; }

ddsperf_routed() { # output file
  local p
  timeout $((secs + 3)) ddsperf -D $((secs + 1)) -i "$dom" pub size 64 >/dev/null 2>&1 & p=$!
  timeout $((secs + 3)) ddsperf -D $((secs + 1)) -i $((dom + 1)) sub >"$1" 2>&1
  wait $p
}

peer_run() { # publisher-domain subscriber-domain topic kind weight output
  local p
  timeout $((secs + 40)) "$peer" sub "$2" "$3" "$4" "$secs" "$5" >"$6" 2>&1 & p=$!
  timeout $((secs + 40)) "$peer" pub "$1" DemoBench "$((secs + 2))" >/dev/null 2>&1
  wait $p
}

echo "== transformation route benchmark (load average $(cut -d' ' -f1-3 /proc/loadavg))"
if [ "$have_ddsperf" = 1 ]; then
  timeout $((secs + 2)) ddsperf -D "$secs" -i $((dom + 2)) pub size 64 >/dev/null 2>&1 & p=$!
  timeout $((secs + 2)) ddsperf -D "$secs" -i $((dom + 2)) sub >"$work/direct" 2>&1
  wait $p
  write_config DDSPerfRDataKS KeyedSeq DDSPerfRDataKS KeyedSeq ""
  start_service; ddsperf_routed "$work/plain"; stop_service
  write_config DDSPerfRDataKS KeyedSeq DDSPerfRDataKS KeyedSeq "$assign"
  start_service; ddsperf_routed "$work/assign"; stop_service
  a=$(ddsperf_rate "$work/assign"); b=$(ddsperf_rate "$work/plain")
  printf 'assign  (ddsperf, 64 B)     transformed %8s kS/s  untransformed %8s kS/s  ratio %5s (goal 0.60)  direct ddsperf %8s kS/s\n' \
    "$a" "$b" "$(ratio "$a" "$b")" "$(ddsperf_rate "$work/direct")"
else
  echo "ddsperf not installed: assign case skipped"
fi

peer_run $((dom + 2)) $((dom + 2)) DemoBench reading 1 "$work/pdirect"
write_config DemoBench Demo::Reading DemoBench Demo::Reading ""
start_service; peer_run "$dom" $((dom + 1)) DemoBench reading 1 "$work/pplain"; stop_service
write_config DemoBench Demo::Reading DemoAverages Demo::SerialAverage "$average"
start_service; peer_run "$dom" $((dom + 1)) DemoAverages average 10 "$work/paverage"; stop_service
a=$(peer_rate "$work/paverage"); b=$(peer_rate "$work/pplain"); d=$(peer_rate "$work/pdirect")
printf 'average (native, batch 10)  transformed %8s kS/s  untransformed %8s kS/s  ratio %5s (goal 0.80)  direct native %8s kS/s (%s the untransformed route)\n' \
  "$a" "$b" "$(ratio "$a" "$b")" "$d" "$(awk -v d="$d" -v b="$b" 'BEGIN { print (d > b) ? "above" : "NOT above" }')"
