#!/usr/bin/env bash
# The recorder against the wire. `ddsperf pub` (reliable, full speed) is recorded by the
# launcher, build-dir/bin/recording_service, while a `ddsperf sub` counts the same publisher in
# the same run: stored / received by that sub is the figure (at least 0.99 is the goal; the
# sub's own losses are printed beside it), with the recorder's peak resident memory (VmHWM) and
# the time from SIGTERM to its exit.
#
#   full speed   64 B and 8 KiB samples, with a plain configuration (no datareader_qos, no
#                flush period: the recorder's defaults) and with every shipped example
#                (examples/recording/record.xml, admin/record_admin.xml and
#                monitoring/record_with_monitoring.xml, their domains moved to the bench's);
#                first the same publisher and sub without a recorder, for scale, then with a
#                second `ddsperf sub` in place of the recorder.
#   fixed rate   each example at RECORD_BENCH_RATE (default 20kHz) 64 B samples: the samples
#                published (counted by the sub) and the samples stored must be equal.
#   replay       the plain configuration's 64 B full-speed recording replayed as fast as the replay
#                service goes (rate 1000: the recording's pace no longer holds it back) into
#                `ddsperf sub` on the next domain (-domainIdBase 1), against `ddsperf pub` ->
#                `ddsperf sub` directly in the same run: the mean per-second rates while data
#                flows. Once with the recorded source timestamps, once with the replay's own.
#
# Usage: record-bench.sh [build-dir]; DDSPERF_BENCH_SECONDS (default 6) is the length of each
# ddsperf run, RECORD_BENCH_DOMAIN (default 218) the first of the three domain ids used,
# RECORD_BENCH_SIZES (default "64 8192") the sample sizes at full speed, RECORD_BENCH_CASES (default
# "full rate replay") the parts run.
set -uo pipefail
dir=${1:-build-bench}
rs="$dir/bin/recording_service"
secs=${DDSPERF_BENCH_SECONDS:-6}
dom=${RECORD_BENCH_DOMAIN:-218}
rate_hz=${RECORD_BENCH_RATE:-20kHz}
top=$(cd "$(dirname "$0")/.." && pwd)
examples="$top/examples/recording"
if ! command -v ddsperf >/dev/null 2>&1; then echo "ddsperf not installed: recording benchmark skipped"; exit 0; fi
if ! command -v python3 >/dev/null 2>&1; then echo "python3 not installed: recording benchmark skipped"; exit 0; fi
. "$(dirname "$0")/bench-loopback.sh"
require_built "recording benchmark" "$rs"
rs=$(cd "$(dirname "$rs")" && pwd)/$(basename "$rs")
loopback_workdir

plain_config() { # domain
  cat > "$work/plain.xml" <<X
<dds><recording_service name="Record"><storage><sqlite><storage_format>XCDR_AUTO</storage_format><fileset><workspace_dir>.</workspace_dir><execution_dir_expression>recording</execution_dir_expression></fileset><overwrite_policy_kind>OVERWRITE</overwrite_policy_kind></sqlite></storage><domain_participant name="P"><domain_id>$1</domain_id></domain_participant><session name="S" default_participant_ref="P"><topic_group name="perf"><allow_topic_name_filter>DDSPerf*</allow_topic_name_filter></topic_group></session></recording_service></dds>
X
}

# The configuration file, its -cfgName and its variables for one case name.
config_of() { # case domain
  case $1 in
    plain) plain_config "$2"; echo "$work/plain.xml Record" ;;
    record.xml) echo "$examples/record.xml Record -DDOMAIN_ID=$2" ;;
    record_admin.xml) echo "$examples/admin/record_admin.xml Record -DDOMAIN_ID=$2 -DADMIN_DOMAIN_ID=$((dom + 2))" ;;
    record_with_monitoring.xml)
      echo "$examples/monitoring/record_with_monitoring.xml MonitoredRecord -DDOMAIN_ID=$2 -DMONITORING_DOMAIN_ID=$((dom + 2))" ;;
  esac
}

# The samples of ddsperf's data topic stored in the user-data files under a recording directory,
# by the numbers ddsperf gives them (32 bits after the encapsulation header): "count first last
# missing", missing being the numbers between the first and the last that are not stored. A file
# ring that came round (the examples keep three files) shows as a late first number.
stored_numbers() { # recording-dir domain
  python3 - "$1" "$2" <<'PY'
import glob, os, sqlite3, sys
nums = []
for f in glob.glob(os.path.join(sys.argv[1], "*.db")):
    if os.path.basename(f) in ("metadata.db", "discovery.db"):
        continue
    try:
        c = sqlite3.connect(f)
        rows = c.execute("SELECT qel_cdr_sample FROM [DDSPerfRDataKS@%s] WHERE SampleInfo_valid_data" % sys.argv[2])
        for (b,) in rows:
            if b is not None and len(b) >= 8:
                nums.append(int.from_bytes(b[4:8], "little" if b[1] & 1 else "big"))
        c.close()
    except sqlite3.Error:
        pass
if nums:
    print(len(nums), min(nums), max(nums), max(nums) - min(nums) + 1 - len(set(nums)))
else:
    print(0, "-", "-", 0)
PY
}
stored_rows() { stored_numbers "$@" | cut -d' ' -f1; }

received() { grep -oE 'total [0-9]+' "$1" | tail -n 1 | awk '{print $2+0}'; }
sub_lost() { grep -oE 'total [0-9]+ lost [0-9]+' "$1" | tail -n 1 | awk '{print $4+0}'; }
# Mean of the per-second rates a ddsperf sub printed while data flowed (kS/s). The first and the
# last second with data are partial seconds (data began or ended within them): they are left out
# when there are more than two.
mean_rate() {
  grep -oE 'rate [0-9.]+ kS/s' "$1" | awk '$2 > 0 {v[++n]=$2} END {
    a = 1; b = n; if (n > 2) { a = 2; b = n - 1 }
    for (i = a; i <= b; i++) s += v[i]
    if (n) printf "%.1f", s / (b - a + 1); else print 0 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b>0) printf "%.3f", a/b; else print "n/a" }'; }

# The recorder's peak resident memory so far (VmHWM, kB); empty once the process is gone.
peak_rss() { awk '/^VmHWM:/ {print $2}' "/proc/$1/status" 2>/dev/null; }

# Records one ddsperf pub run; prints stored, received, the sub's losses and the recorder's loss
# warnings, the recorder's peak resident memory and the time it took to stop. At full speed the
# sub's rate over the rate of the same publisher without a recorder (`alone_rate`, kS/s) shows
# how far the recorder holds the publisher back.
alone_rate=0
two_rate=0
record_case() { # case size pub-rate
  local name=$1 size=$2 rate=$3 cfg r p t0 t1 stopped hwm=0 v
  rm -rf "$work/run"; mkdir -p "$work/run"
  read -r -a cfg <<< "$(config_of "$name" "$dom")"
  ( cd "$work/run" && exec "$rs" record -cfgFile "${cfg[0]}" -cfgName "${cfg[1]}" "${cfg[@]:2}" -verbosity WARN \
      >"$work/run/rec.log" 2>&1 ) & r=$!
  sleep 2
  timeout $((secs + 5)) ddsperf -D "$secs" -i "$dom" pub $rate size "$size" >/dev/null 2>&1 & p=$!
  timeout $((secs + 5)) ddsperf -D "$secs" -i "$dom" sub >"$work/run/direct" 2>&1
  wait $p
  v=$(peak_rss $r); [ -n "$v" ] && hwm=$v
  t0=$(date +%s.%N)
  kill -TERM $r 2>/dev/null
  stopped=yes
  for _ in $(seq 1 600); do
    v=$(peak_rss $r); [ -n "$v" ] && hwm=$v
    kill -0 $r 2>/dev/null || break; sleep 0.1
  done
  if kill -0 $r 2>/dev/null; then stopped="no (killed after 60 s)"; kill -KILL $r 2>/dev/null; fi
  wait $r 2>/dev/null
  t1=$(date +%s.%N)
  local rec_dir=$work/run/recording
  [ -d "$work/run/monitored_recording" ] && rec_dir=$work/run/monitored_recording
  local s first last missing g
  read -r s first last missing <<< "$(stored_numbers "$rec_dir" "$dom")"; g=$(received "$work/run/direct")
  local pub_rate; pub_rate=$(mean_rate "$work/run/direct")
  printf '%-27s %5s B %-6s stored %8s (#%s-#%s, %s missing)  sub received %8s (%6s kS/s%s)  ratio %5s  sub lost %s  loss warnings %s  peak RSS %s MB  stop %.1f s%s\n' \
    "$name" "$size" "${rate:-full}" "$s" "$first" "$last" "$missing" "${g:-0}" "$pub_rate" \
    "$([ -z "$rate" ] && echo ", $(ratio "$pub_rate" "$alone_rate") of alone, $(ratio "$pub_rate" "$two_rate") of two subs")" "$(ratio "$s" "${g:-0}")" \
    "$(sub_lost "$work/run/direct")" "$(grep -c 'lost before they were stored' "$work/run/rec.log")" \
    "$((hwm / 1024))" "$(awk -v a="$t0" -v b="$t1" 'BEGIN {print b-a}')" "$([ "$stopped" = yes ] || echo "  stopped: $stopped")"
}

echo "== recording benchmark (load average $(cut -d' ' -f1-3 /proc/loadavg))"
parts=" ${RECORD_BENCH_CASES:-full rate replay} "
configs="${RECORD_BENCH_CONFIGS:-plain record.xml record_admin.xml record_with_monitoring.xml}"
if [[ $parts == *" full "* ]]; then
  for size in ${RECORD_BENCH_SIZES:-64 8192}; do
    # The publisher and the sub alone, for scale: what the recorder's reliable reader holds back.
    timeout $((secs + 5)) ddsperf -D "$secs" -i "$dom" pub size "$size" >/dev/null 2>&1 & p=$!
    timeout $((secs + 5)) ddsperf -D "$secs" -i "$dom" sub >"$work/alone" 2>&1
    wait $p
    alone_rate=$(mean_rate "$work/alone")
    printf '%-27s %5s B %-6s                 sub received %8s (%6s kS/s)\n' "ddsperf alone" "$size" full \
      "$(received "$work/alone")" "$alone_rate"
    # The same publisher with a second `ddsperf sub` in place of the recorder: what a second
    # reader that only counts costs the publisher (the best a recorder can do).
    timeout $((secs + 5)) ddsperf -D "$secs" -i "$dom" pub size "$size" >/dev/null 2>&1 & p=$!
    timeout $((secs + 5)) ddsperf -D "$secs" -i "$dom" sub >/dev/null 2>&1 & q=$!
    timeout $((secs + 5)) ddsperf -D "$secs" -i "$dom" sub >"$work/two" 2>&1
    wait $p $q
    two_rate=$(mean_rate "$work/two")
    printf '%-27s %5s B %-6s                 sub received %8s (%6s kS/s, %s of alone)\n' "ddsperf with a second sub" \
      "$size" full "$(received "$work/two")" "$two_rate" "$(ratio "$two_rate" "$alone_rate")"
    for c in $configs; do record_case "$c" "$size" ""; done
  done
fi
if [[ $parts == *" rate "* ]]; then
  for c in $configs; do record_case "$c" 64 "$rate_hz"; done
fi
if [[ $parts == *" replay "* ]]; then
  record_case plain 64 "" >/dev/null
  stored=$(stored_rows "$work/run/recording" "$dom")
  timeout $((secs + 5)) ddsperf -D "$secs" -i "$dom" pub size 64 >/dev/null 2>&1 & p=$!
  timeout $((secs + 5)) ddsperf -D "$secs" -i "$dom" sub >"$work/direct_rate" 2>&1
  wait $p
  # `ddsperf sub` takes a sample whose source timestamp is odd for a ping and answers it (or, its
  # publisher gone, prints a line for it); `ddsperf pub` stamps its data with even times. A replay
  # stamping samples with its own clock makes half of them pings to the sub, which then becomes
  # the bound: the replay with the recorded timestamps is the figure, the other is shown beside it.
  for stamps in original own; do
    keep=$([ $stamps = original ] && echo true || echo false)
    cat > "$work/replay.xml" <<X
<dds><replay_service name="Replay"><storage><sqlite><storage_format>XCDR_AUTO</storage_format><database_dir>$work/run/recording</database_dir></sqlite></storage><playback><rate>1000</rate></playback><domain_participant name="P"><domain_id>$dom</domain_id></domain_participant><session name="S" default_participant_ref="P"><topic_group name="perf"><allow_topic_name_filter>DDSPerfRDataKS</allow_topic_name_filter><publish_with_original_timestamp>$keep</publish_with_original_timestamp><datawriter_qos><reliability><kind>RELIABLE_RELIABILITY_QOS</kind><max_blocking_time><sec>10</sec><nanosec>0</nanosec></max_blocking_time></reliability><history><kind>KEEP_ALL_HISTORY_QOS</kind></history></datawriter_qos></topic_group></session></replay_service></dds>
X
    timeout 120 ddsperf -D 120 -i $((dom + 1)) sub >"$work/replayed" 2>&1 & s=$!
    sleep 1
    start=$(date +%s.%N)
    ( cd "$work" && exec timeout 110 "$rs" replay -cfgFile "$work/replay.xml" -cfgName Replay -domainIdBase 1 >"$work/replay.log" 2>&1 )
    end=$(date +%s.%N)
    sleep 1; kill -INT $s 2>/dev/null; wait $s 2>/dev/null
    a=$(mean_rate "$work/replayed"); b=$(mean_rate "$work/direct_rate")
    printf 'replay (%-8s timestamps) %9s samples of 64 B in %.1f s: sub received %s  replayed %8s kS/s  direct %8s kS/s  ratio %s\n' \
      "$stamps" "$stored" "$(awk -v a="$start" -v b="$end" 'BEGIN {print b-a}')" "$(received "$work/replayed")" "$a" "$b" \
      "$(ratio "$a" "$b")"
  done
fi
exit 0
