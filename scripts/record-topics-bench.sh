#!/usr/bin/env bash
# The recorder with many topics. The shipped example examples/recording/record.xml (every topic of
# its domain, files of 100 MB in a ring of three) records a native publisher of N topics
# (build-dir/bin/many_topics_peer pub: one keyed type, one sample per topic per second, reliable
# keep-all) for RECORD_TOPICS_SECONDS seconds, for each N of RECORD_TOPICS_SIZES. Per N it prints:
#
#   stored / written   the rows found in the recording's files with sqlite3 over the samples the
#                      publisher wrote while its writer had a reader (after the topic's table
#                      existed); at least 0.99 is the goal
#   empty tables       the publisher's topics with no row in any file
#   files, rollovers   the user-data files left and the rollovers the recorder logged
#   written to disk    the recorder's write_bytes (/proc/<pid>/io) while it recorded and stopped
#   peak RSS, CPU      VmHWM, and the user + system CPU-seconds of the whole run
#   stop               the time from SIGTERM to the recorder's exit
#   errors             the recorder's ERROR lines (the first is shown)
#
# then each figure's growth from the smallest N to each larger one over the growth of N (1.0 is
# linear). It runs in a network namespace of its own where the system allows one.
#
# Usage: record-topics-bench.sh [build-dir]; RECORD_TOPICS_SIZES (default "200 1000 2000"),
# RECORD_TOPICS_SECONDS (default 30), RECORD_TOPICS_DOMAIN (default 221).
set -uo pipefail
dir=${1:-build-bench}
if [ -z "${RECORD_TOPICS_IN_NAMESPACE:-}" ] && unshare -rn true 2>/dev/null; then
  exec env RECORD_TOPICS_IN_NAMESPACE=1 unshare -rn bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
fi
rs="$dir/bin/recording_service"
peer="$dir/bin/many_topics_peer"
secs=${RECORD_TOPICS_SECONDS:-30}
dom=${RECORD_TOPICS_DOMAIN:-221}
top=$(cd "$(dirname "$0")/.." && pwd)
if ! command -v sqlite3 >/dev/null 2>&1; then echo "sqlite3 not installed: many-topic recording benchmark skipped"; exit 0; fi
. "$(dirname "$0")/bench-loopback.sh"
require_built "many-topic recording benchmark" "$rs" "$peer"
rs=$(cd "$(dirname "$rs")" && pwd)/$(basename "$rs")
peer=$(cd "$(dirname "$peer")" && pwd)/$(basename "$peer")
loopback_workdir

# user + system CPU-seconds of a process (empty once it is gone).
cpu_seconds() { awk -v t="$(getconf CLK_TCK)" '{print ($14 + $15) / t}' "/proc/$1/stat" 2>/dev/null; }
peak_rss() { awk '/^VmHWM:/ {print $2}' "/proc/$1/status" 2>/dev/null; }
write_bytes() { awk '/^write_bytes:/ {print $2}' "/proc/$1/io" 2>/dev/null; }

# "rows empty-tables files" of the recording in $1 for the topics "Topic<i>", read with sqlite3.
count_rows() { # recording-dir topics
  local f t rows=0 files=0 sql
  declare -A per
  for f in "$1"/record_*.db; do
    [ -f "$f" ] || continue
    files=$((files + 1))
    # One query per file: the valid rows of each of the publisher's tables it holds.
    sql=$(sqlite3 "$f" "SELECT 'SELECT ''' || name || ''', count(*) FROM [' || name || '] WHERE SampleInfo_valid_data;' FROM sqlite_master WHERE type = 'table' AND name LIKE 'Topic%@$dom'")
    while IFS='|' read -r t n; do
      [ -n "$t" ] || continue
      per[$t]=$(( ${per[$t]:-0} + n ))
      rows=$((rows + n))
    done < <(printf '%s\n' "$sql" | sqlite3 "$f")
  done
  local empty=0 i
  for ((i = 0; i < $2; i++)); do [ "${per[Topic$i@$dom]:-0}" -gt 0 ] || empty=$((empty + 1)); done
  echo "$rows $empty $files"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.3f", a / b; else print "n/a" }'; }

declare -A R_RSS R_CPU R_DISK R_STOP
sizes=${RECORD_TOPICS_SIZES:-200 1000 2000}
echo "== many-topic recording benchmark: examples/recording/record.xml, $secs s, one sample per topic per second (load average $(cut -d' ' -f1-3 /proc/loadavg))"
for n in $sizes; do
  run="$work/run$n"; mkdir -p "$run"
  ( cd "$run" && exec "$rs" record -cfgFile "$top/examples/recording/record.xml" -cfgName Record -DDOMAIN_ID="$dom" \
      -verbosity WARN >"$run/rec.log" 2>&1 ) & r=$!
  sleep 1
  "$peer" pub "$dom" Topic "$n" "$secs" 1000 0 >"$run/pub.log" 2>&1 & p=$!
  hwm=0; disk=0
  while kill -0 $p 2>/dev/null; do
    v=$(peak_rss $r); [ -n "$v" ] && hwm=$v
    v=$(write_bytes $r); [ -n "$v" ] && disk=$v
    sleep 0.5
  done
  wait $p
  cpu=$(cpu_seconds $r)
  t0=$(date +%s.%N)
  kill -TERM $r 2>/dev/null
  stopped=yes
  for _ in $(seq 1 1200); do
    v=$(peak_rss $r); [ -n "$v" ] && hwm=$v
    v=$(write_bytes $r); [ -n "$v" ] && disk=$v
    v=$(cpu_seconds $r); [ -n "$v" ] && cpu=$v
    kill -0 $r 2>/dev/null || break
    sleep 0.05
  done
  if kill -0 $r 2>/dev/null; then stopped="no (killed after 60 s)"; kill -KILL $r 2>/dev/null; fi
  wait $r 2>/dev/null
  t1=$(date +%s.%N)
  stop=$(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.2f", b - a}')
  written=$(grep -oE 'after match [0-9]+' "$run/pub.log" | awk '{print $3}')
  total=$(grep -oE 'written [0-9]+' "$run/pub.log" | awk '{print $2}')
  read -r rows empty files <<< "$(count_rows "$run/recording" "$n")"
  rollovers=$(grep -c 'Overwrite policy' "$run/rec.log")
  errors=$(grep -c 'ERROR' "$run/rec.log")
  printf '%5d topics: stored %7s of %7s written after match (%s written)  ratio %s  empty tables %s  files %s  rollovers %s  written to disk %s MB  peak RSS %s MB  CPU %.1f s  stop %s s%s  errors %s%s\n' \
    "$n" "$rows" "${written:-0}" "${total:-0}" "$(ratio "$rows" "${written:-0}")" "$empty" "$files" "$rollovers" \
    "$((disk / 1000000))" "$((hwm / 1024))" "${cpu:-0}" "$stop" "$([ "$stopped" = yes ] || echo " (stopped: $stopped)")" \
    "$errors" "$([ "$errors" -gt 0 ] && echo ": $(grep -m1 'ERROR' "$run/rec.log" | cut -c1-300)")"
  R_RSS[$n]=$hwm; R_CPU[$n]=${cpu:-0}; R_DISK[$n]=$disk; R_STOP[$n]=$stop
  rm -rf "$run"
done
first=${sizes%% *}
for n in $sizes; do
  [ "$n" = "$first" ] && continue
  g=$(ratio "$n" "$first")
  printf 'growth %s -> %s topics (x%s), over the growth of the topics: peak RSS %s  CPU %s  written to disk %s  stop %s\n' \
    "$first" "$n" "$g" \
    "$(ratio "$(ratio "${R_RSS[$n]}" "${R_RSS[$first]}")" "$g")" "$(ratio "$(ratio "${R_CPU[$n]}" "${R_CPU[$first]}")" "$g")" \
    "$(ratio "$(ratio "${R_DISK[$n]}" "${R_DISK[$first]}")" "$g")" "$(ratio "$(ratio "${R_STOP[$n]}" "${R_STOP[$first]}")" "$g")"
done
exit 0
