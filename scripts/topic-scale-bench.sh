#!/usr/bin/env bash
# The services as the number of topics grows, with a native peer of N topics (build-dir/bin/
# many_topics_peer: one keyed type, topics "ScaleT0" ...), CPU read from /proc/<pid>/stat.
#
#   route    routing_service with one auto_topic_route "ScaleT*" from domain D to D+1 (reliable,
#            keep-all), started together with a publisher of N topics on D (one sample per topic
#            per second) and a subscriber of the N topics on D+1: the service's CPU-seconds until
#            every topic flows (the subscriber has had a sample of each), the time from the start
#            to the last topic's first sample, the highest serial a topic started with (samples
#            lost before it flowed), the service's resident memory once every topic flows, and the
#            time from SIGTERM to the service's exit. First the
#            same publisher and subscriber on one domain without the service, and then through
#            the native reference: `many_topics_peer forward`, one thread of plain Cyclone calls
#            that makes every topic's reader and writer at its start (no discovery to wait for)
#            and writes what it takes, the least the middleware itself needs for those routes;
#            and `many_topics_peer forward-discovered`, the same with each topic's reader and
#            writer made once a publication of it is discovered, as the service must.
#   record   recording_service recording "ScaleT*" of domain D with a flush period of 100 ms (as
#            examples/recording/record.xml) while N writers, one a topic, write nothing: once
#            the recording holds a table for each topic (at most TOPIC_SCALE_SETTLE seconds,
#            default 120), the service's CPU over TOPIC_SCALE_WINDOW seconds (default 10) as a
#            share of one core.
#
# Each size ends with its growth against the previous size (the ratio of the figures for the
# ratio of the topics) and the route case with the last topic's first sample against the direct
# one and the native references'. Run in a network namespace of its own where the system allows one.
#
# Usage: topic-scale-bench.sh [build-dir]; TOPIC_SCALE_CASES (default "route record"),
# TOPIC_SCALE_SIZES (route, default "200 1000 2000 4000"), TOPIC_SCALE_RECORD_SIZES (record,
# default "200 1000 2000"), TOPIC_SCALE_DOMAIN (default 210; D, D+1 and D+2 are used).
set -uo pipefail
dir=${1:-build-bench}
if [ -z "${TOPIC_SCALE_IN_NAMESPACE:-}" ] && command -v unshare >/dev/null 2>&1 &&
   unshare -rn ip link set lo up 2>/dev/null; then
  exec env TOPIC_SCALE_IN_NAMESPACE=1 unshare -rn bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
fi
if ! command -v python3 >/dev/null 2>&1; then echo "python3 not installed: topic scale benchmark skipped"; exit 0; fi
. "$(dirname "$0")/bench-loopback.sh"
peer="$dir/bin/many_topics_peer"
router="$dir/bin/routing_service"
recorder="$dir/bin/recording_service"
require_built "topic scale benchmark" "$peer" "$router" "$recorder"
peer=$(cd "$(dirname "$peer")" && pwd)/many_topics_peer
router=$(cd "$(dirname "$router")" && pwd)/routing_service
recorder=$(cd "$(dirname "$recorder")" && pwd)/recording_service
dom=${TOPIC_SCALE_DOMAIN:-210}
settle=${TOPIC_SCALE_SETTLE:-120}
window=${TOPIC_SCALE_WINDOW:-10}
loopback_workdir
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  pids=()
}
trap 'cleanup; rm -rf "$work"' EXIT

ticks=$(getconf CLK_TCK)
now() { date +%s.%N; }
# CPU-seconds (user + system) of a process so far.
cpu_of() { awk -v t="$ticks" '{ printf "%.2f", ($14 + $15) / t }' "/proc/$1/stat" 2>/dev/null || echo 0; }
# Resident memory of a process now, in MB.
rss_of() { awk '/^VmRSS:/ { printf "%d", $2 / 1024 }' "/proc/$1/status" 2>/dev/null || echo 0; }
calc() { awk "BEGIN { printf \"$1\", $2 }"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.1f", a / b; else print "n/a" }'; }

# Waits until FILE holds a line matching PATTERN, the process PID has ended or TIMEOUT seconds
# have passed; whether the line came.
wait_line() { # file pattern pid timeout
  local end=$((SECONDS + $4))
  while [ $SECONDS -lt $end ]; do
    grep -q "$2" "$1" 2>/dev/null && return 0
    kill -0 "$3" 2>/dev/null || { grep -q "$2" "$1" 2>/dev/null; return; }
    sleep 0.05
  done
  return 1
}

# Sets `stopped` to the seconds from SIGTERM until the process (a child of this shell) ends.
stop_process() { # pid
  local t0 t1
  t0=$(now)
  kill -TERM "$1" 2>/dev/null
  wait "$1" 2>/dev/null
  t1=$(now)
  stopped=$(calc "%.2f" "$t1 - $t0")
}

route_config() {
  cat > "$work/route.xml" <<X
<dds><routing_service name="scale"><domain_route name="d"><participant name="A"><domain_id>$dom</domain_id></participant><participant name="B"><domain_id>$((dom + 1))</domain_id></participant><session name="s"><auto_topic_route name="scale"><input participant="A"><allow_topic_name_filter>ScaleT*</allow_topic_name_filter><creation_mode>ON_DOMAIN_MATCH</creation_mode><datareader_qos><reliability><kind>RELIABLE_RELIABILITY_QOS</kind></reliability><history><kind>KEEP_ALL_HISTORY_QOS</kind></history></datareader_qos></input><output participant="B"><allow_topic_name_filter>ScaleT*</allow_topic_name_filter><creation_mode>ON_DOMAIN_MATCH</creation_mode><datawriter_qos><reliability><kind>RELIABLE_RELIABILITY_QOS</kind></reliability><history><kind>KEEP_ALL_HISTORY_QOS</kind></history></datawriter_qos></output></auto_topic_route></session></domain_route></routing_service></dds>
X
}

record_config() {
  cat > "$work/record.xml" <<X
<dds><recording_service name="Record"><storage><sqlite><storage_format>XCDR_AUTO</storage_format><fileset><workspace_dir>$work/rec</workspace_dir><execution_dir_expression>recording</execution_dir_expression></fileset><overwrite_policy_kind>OVERWRITE</overwrite_policy_kind></sqlite><flush_period><sec>0</sec><nanosec>100000000</nanosec></flush_period></storage><domain_participant name="P"><domain_id>$dom</domain_id></domain_participant><session name="S" default_participant_ref="P"><topic_group name="scale"><allow_topic_name_filter>ScaleT*</allow_topic_name_filter></topic_group></session></recording_service></dds>
X
}

# The time from START to the subscriber's "all ... flowing at T" line, and its highest first serial.
flowing_figures() { # sub-output start
  sed -nE 's/^all [0-9]+ topics flowing at ([0-9.]+) first serial max ([0-9]+)$/\1 \2/p' "$1" |
    awk -v s="$2" '{ printf "%.2f %d", $1 - s, $2 }'
}

# Sets `native_last` to the last topic's first sample, in seconds from the start, with
# `many_topics_peer MODE` (forward or forward-discovered) between the publisher on D and the
# subscriber on D+1. In this shell, so that an interrupted run ends its processes.
native_run() { # mode topics limit
  local t0 r p
  t0=$(now)
  "$peer" "$1" "$dom" ScaleT "$2" $(($3 + 60)) $((dom + 1)) >/dev/null 2>&1 & r=$!
  "$peer" pub "$dom" ScaleT "$2" $(($3 + 60)) >/dev/null 2>&1 & p=$!
  pids+=("$r" "$p")
  "$peer" sub $((dom + 1)) ScaleT "$2" "$3" >"$work/$1" 2>&1
  cleanup
  read -r native_last _ <<<"$(flowing_figures "$work/$1" "$t0")"
}

route_case() { # topics
  local n=$1 limit=$((60 + $1 / 10)) t0 p s r figures direct native discovered cpu rss
  # Direct: the same programs on one domain.
  t0=$(now)
  "$peer" pub $((dom + 2)) ScaleT "$n" "$limit" >/dev/null 2>&1 & p=$!; pids+=("$p")
  "$peer" sub $((dom + 2)) ScaleT "$n" "$limit" >"$work/direct" 2>&1
  cleanup
  read -r direct _ <<<"$(flowing_figures "$work/direct" "$t0")"
  # The native references in the service's place: routes made before discovery, and on it.
  native_run forward "$n" "$limit"; native=$native_last
  native_run forward-discovered "$n" "$limit"; discovered=$native_last
  # Through the service.
  t0=$(now)
  "$router" -cfgFile "$work/route.xml" -cfgName scale -verbosity WARNINGS >"$work/router.log" 2>&1 & r=$!
  "$peer" pub "$dom" ScaleT "$n" $((limit + 60)) >/dev/null 2>&1 & p=$!
  "$peer" sub $((dom + 1)) ScaleT "$n" "$limit" >"$work/routed" 2>&1 & s=$!
  pids+=("$r" "$p" "$s")
  if wait_line "$work/routed" '^all ' "$s" "$((limit + 10))"; then
    cpu=$(cpu_of "$r")
    figures=$(flowing_figures "$work/routed" "$t0")
  else
    cpu=$(cpu_of "$r")
    figures="n/a ($(tail -n 1 "$work/routed"))"
  fi
  rss=$(rss_of "$r")
  stop_process "$r"
  cleanup
  local last first
  read -r last first <<<"$figures"
  printf '%5d topics  CPU-s until all flow %7s  last first sample %6s s (direct %5s s, native %5s s, native on discovery %5s s)  first serial max %4s  RSS %4s MB  stop %5s s\n' \
    "$n" "$cpu" "$last" "${direct:-n/a}" "${native:-n/a}" "${discovered:-n/a}" "${first:-n/a}" "$rss" "$stopped"
  route_cpu[$n]=$cpu
  route_stop[$n]=$stopped
  route_last[$n]=$last
  route_direct[$n]=${direct:-0}
  route_native[$n]=${native:-0}
  route_discovered[$n]=${discovered:-0}
}

record_case() { # topics
  local n=$1 p r c0 c1 t0 t1 tables=0 end
  rm -rf "$work/rec"; mkdir -p "$work/rec"
  "$recorder" record -cfgFile "$work/record.xml" -cfgName Record -verbosity WARN >"$work/recorder.log" 2>&1 & r=$!
  "$peer" idle "$dom" ScaleT "$n" $((settle + window + 60)) >/dev/null 2>&1 & p=$!
  pids+=("$r" "$p")
  end=$((SECONDS + settle))
  while [ $SECONDS -lt $end ] && kill -0 "$r" 2>/dev/null; do
    tables=$(python3 - "$work/rec/recording" <<'PY'
import glob, os, sqlite3, sys
n = 0
for f in glob.glob(os.path.join(sys.argv[1], "*.db")):
    if os.path.basename(f) in ("metadata.db", "discovery.db"):
        continue
    try:
        c = sqlite3.connect("file:%s?mode=ro" % f, uri=True, timeout=5)
        n += c.execute("SELECT count(*) FROM sqlite_master WHERE type='table' AND name LIKE 'ScaleT%'").fetchone()[0]
        c.close()
    except sqlite3.Error:
        pass
print(n)
PY
)
    [ "$tables" -ge "$n" ] && break
    sleep 1
  done
  sleep 2
  c0=$(cpu_of "$r"); t0=$(now)
  sleep "$window"
  c1=$(cpu_of "$r"); t1=$(now)
  local share
  share=$(calc "%.1f" "100 * ($c1 - $c0) / ($t1 - $t0)")
  stop_process "$r"
  cleanup
  printf '%5d topics  no data: CPU %5s %% of a core over %s s  (tables %s of %s)  stop %5s s\n' \
    "$n" "$share" "$window" "$tables" "$n" "$stopped"
  record_share[$n]=$share
}

declare -A route_cpu route_last route_direct route_native route_discovered route_stop record_share
cases=" ${TOPIC_SCALE_CASES:-route record} "
echo "== topic scale benchmark (load average $(cut -d' ' -f1-3 /proc/loadavg))"
if [[ $cases == *" route "* ]]; then
  echo "-- routing_service, auto_topic_route ScaleT* from domain $dom to $((dom + 1))"
  route_config
  prev=""
  for n in ${TOPIC_SCALE_SIZES:-200 1000 2000 4000}; do
    route_case "$n"
    if [ -n "$prev" ]; then
      printf '        %5d -> %d topics (x%s): CPU-s x%s, last first sample x%s, stop x%s\n' "$prev" "$n" \
        "$(ratio "$n" "$prev")" "$(ratio "${route_cpu[$n]}" "${route_cpu[$prev]}")" \
        "$(ratio "${route_last[$n]}" "${route_last[$prev]}")" "$(ratio "${route_stop[$n]}" "${route_stop[$prev]}")"
    fi
    prev=$n
  done
  if [ -n "${route_last[2000]:-}" ]; then
    printf '        at 2000 topics: last first sample / direct x%s, / native x%s, / native on discovery x%s (native / direct x%s, native on discovery / direct x%s)\n' \
      "$(ratio "${route_last[2000]}" "${route_direct[2000]}")" "$(ratio "${route_last[2000]}" "${route_native[2000]}")" \
      "$(ratio "${route_last[2000]}" "${route_discovered[2000]}")" \
      "$(ratio "${route_native[2000]}" "${route_direct[2000]}")" "$(ratio "${route_discovered[2000]}" "${route_direct[2000]}")"
  fi
fi
if [[ $cases == *" record "* ]]; then
  echo "-- recording_service, topic group ScaleT* of domain $dom, flush period 100 ms, no data"
  record_config
  prev=""
  for n in ${TOPIC_SCALE_RECORD_SIZES:-200 1000 2000}; do
    record_case "$n"
    if [ -n "$prev" ]; then
      printf '        %5d -> %d topics (x%s): CPU x%s\n' "$prev" "$n" "$(ratio "$n" "$prev")" \
        "$(ratio "${record_share[$n]}" "${record_share[$prev]}")"
    fi
    prev=$n
  done
fi
