#!/usr/bin/env bash
# Round trip, direct and through tools/routing_service, in the same run:
#   ddsperf       `ddsperf ping` / `ddsperf pong` on one domain (the reference). ddsperf prints
#                 half the round trip (its per-second sample count times its mean is half a
#                 second); the figures below are doubled into round trips.
#   native        veskc_native_peer ping / echo on one domain (Cyclone, answering from the
#                 reader's listener as ddsperf does).
#   routed        the same ping on domain A and echo on domain B, a routing service with one
#                 reliable topic route each way between them: each direction crosses two links.
# 64-byte samples, loopback, multicast off; the service runs with the platform's embedded
# configuration. Each round runs the three one after the other; the last line gives the medians
# of the rounds and the routed median over the ddsperf median (goal: at most 3).
#
# Usage: round-trip-bench.sh [build-dir]; ROUND_TRIP_BENCH_ROUNDS (default 3),
# ROUND_TRIP_BENCH_COUNT (round trips per native run, default 20000), ROUND_TRIP_BENCH_SECONDS
# (length of a ddsperf run, default 6), ROUND_TRIP_BENCH_DOMAIN (first of three domain ids,
# default 214).
set -uo pipefail
dir=${1:-build-bench}
rs="$dir/bin/routing_service"
peer="$dir/bin/veskc_native_peer"
rounds=${ROUND_TRIP_BENCH_ROUNDS:-3}
count=${ROUND_TRIP_BENCH_COUNT:-20000}
secs=${ROUND_TRIP_BENCH_SECONDS:-6}
dom=${ROUND_TRIP_BENCH_DOMAIN:-214}
if ! command -v ddsperf >/dev/null 2>&1; then echo "ddsperf not installed: round-trip benchmark skipped"; exit 0; fi
. "$(dirname "$0")/bench-loopback.sh"
require_built "round-trip benchmark" "$rs" "$peer"

# ddsperf and the native peers use this configuration; the service its embedded one.
loopback_workdir
unset VESK_DDS_CONFIG

route() { # name input-participant output-participant topic
  local q='<reliability><kind>RELIABLE_RELIABILITY_QOS</kind></reliability><history><kind>KEEP_ALL_HISTORY_QOS</kind></history>'
  echo "<topic_route name=\"$1\"><input participant=\"$2\"><topic_name>$4</topic_name><registered_type_name>VeskTest::Plain</registered_type_name><datareader_qos>$q</datareader_qos></input><output participant=\"$3\"><topic_name>$4</topic_name><registered_type_name>VeskTest::Plain</registered_type_name><datawriter_qos>$q</datawriter_qos></output></topic_route>"
}
participant() { # name domain
  echo "<participant name=\"$1\"><domain_id>$2</domain_id><register_type name=\"VeskTest::Plain\" type_ref=\"VeskTest::Plain\"/></participant>"
}

us() { awk -v ns="$1" 'BEGIN {printf "%.1f", ns/1000}'; }

results="$work/results"
: > "$results"
echo "== round-trip benchmark, 64 B (load average $(cut -d' ' -f1-3 /proc/loadavg))"
for round in $(seq 1 "$rounds"); do
  # ddsperf: per-second medians and 99th percentiles (one way), their medians doubled.
  timeout $((secs + 5)) ddsperf -D "$secs" -i "$dom" pong >/dev/null 2>&1 & pong=$!
  timeout $((secs + 5)) ddsperf -D "$secs" -i "$dom" ping size 64 >"$work/ping" 2>&1
  wait $pong
  grep -E ' size 64 mean ' "$work/ping" | tail -n +2 >"$work/lines"
  dm=$(grep -oE '50% [0-9.]+us' "$work/lines" | tr -d 'us' | awk '{print $2*2}' | median)
  d99=$(grep -oE '99% [0-9.]+us' "$work/lines" | tr -d 'us' | awk '{print $2*2}' | median)
  dn=$(grep -oE 'cnt [0-9]+' "$work/lines" | awk '{print $2}' | median)

  topic=RoundTrip_$$_$round
  "$peer" echo "$dom" "${topic}_ping" "${topic}_pong" 120 >/dev/null & echo_pid=$!
  native=$("$peer" ping "$dom" "${topic}_ping" "${topic}_pong" "$count" 64 120 | grep '^RTT')
  wait $echo_pid

  cat > "$work/route.xml" <<X
<dds><types><module name="VeskTest"><struct name="Plain" extensibility="final"><member name="text" type="string"/><member name="value" type="int32"/></struct></module></types><routing_service name="rt"><domain_route name="d">$(participant A $((dom + 1)))$(participant B $((dom + 2)))<session name="s">$(route ping A B "${topic}_ping")$(route pong B A "${topic}_pong")</session></domain_route></routing_service></dds>
X
  "$rs" -cfgFile "$work/route.xml" -cfgName rt >"$work/service.log" 2>&1 & service=$!
  "$peer" echo $((dom + 2)) "${topic}_ping" "${topic}_pong" 120 >/dev/null & echo_pid=$!
  routed=$("$peer" ping $((dom + 1)) "${topic}_ping" "${topic}_pong" "$count" 64 120 | grep '^RTT')
  wait $echo_pid
  kill -TERM $service 2>/dev/null; wait $service 2>/dev/null

  read -r _ nm n99 _ _ <<<"$native"
  read -r _ rm r99 _ _ <<<"$routed"
  printf 'round %d  ddsperf median %6.1f us p99 %7.1f us (%s round trips/s)  native median %6s us p99 %7s us  routed median %6s us p99 %7s us\n' \
    "$round" "$dm" "$d99" "$dn" "$(us "${nm:-0}")" "$(us "${n99:-0}")" "$(us "${rm:-0}")" "$(us "${r99:-0}")"
  echo "$dm $d99 $(us "${nm:-0}") $(us "${n99:-0}") $(us "${rm:-0}") $(us "${r99:-0}")" >>"$results"
done
col() { awk -v c="$1" '{print $c}' "$results" | median; }
dm=$(col 1); rm=$(col 5)
printf 'medians of %d: ddsperf %s us (p99 %s)  native %s us (p99 %s)  routed %s us (p99 %s)  routed/ddsperf %s  native/ddsperf %s\n' \
  "$rounds" "$dm" "$(col 2)" "$(col 3)" "$(col 4)" "$rm" "$(col 6)" \
  "$(awk -v a="$rm" -v b="$dm" 'BEGIN {if (b>0) printf "%.2f", a/b; else print "n/a"}')" \
  "$(awk -v a="$(col 3)" -v b="$dm" 'BEGIN {if (b>0) printf "%.2f", a/b; else print "n/a"}')"
echo "(round trips; ddsperf's printed one-way figures doubled; load average now $(cut -d' ' -f1-3 /proc/loadavg))"
exit 0
