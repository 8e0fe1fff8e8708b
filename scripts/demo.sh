#!/usr/bin/env bash
# The demo: the routing service (tools/routing_service) routes a topic from DDS domain 0 to
# domain 1 over loopback, configured by examples/routing/route_between_domains.xml; a native
# publisher writes into domain 0 and a native subscriber prints what arrives in domain 1. Then the
# recording tools, the persistence demo and the collector's Prometheus exporter (below).
set -euo pipefail
build=${1:-build}
bin="$build/bin"
config="$(cd "$(dirname "$0")/.." && pwd)/examples/routing/route_between_domains.xml"
for program in routing_service recording_service demo_publisher demo_subscriber; do
    if [[ ! -x "$bin/$program" ]]; then
        echo "demo: $bin/$program is missing (build first)" >&2
        exit 1
    fi
done
log=$(mktemp -d)
router_pid=""
recorder_pid=""
cleanup() {
    for pid in "$router_pid" "$recorder_pid"; do
        if [[ -n "$pid" ]] && kill -0 "$pid" 2>/dev/null; then
            kill -INT "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
        fi
    done
    rm -rf "$log"
}
trap cleanup EXIT

echo "== routing service: topic DemoReadings, domain 0 -> domain 1 ($config)"
"$bin/routing_service" -cfgFile "$config" -cfgName DemoRouter >"$log/router.txt" 2>&1 &
router_pid=$!
sleep 1
"$bin/demo_subscriber" 1 DemoReadings 6 20 >"$log/subscriber.txt" 2>&1 &
subscriber_pid=$!
sleep 0.5
echo "== publisher (domain 0)"
"$bin/demo_publisher" 0 DemoReadings 6 200 20 || echo "demo: the publisher found no reader"
status=0
wait "$subscriber_pid" || status=$?
echo "== subscriber (domain 1)"
cat "$log/subscriber.txt"
kill -INT "$router_pid" 2>/dev/null || true
wait "$router_pid" 2>/dev/null || true
router_pid=""
if [[ -s "$log/router.txt" ]]; then
    echo "== routing service log"
    cat "$log/router.txt"
fi
if [[ $status -eq 0 ]]; then
    echo "== every sample and the disposal crossed from domain 0 to domain 1"
else
    echo "== the subscriber did not receive everything" >&2
    exit $status
fi

# The recording tools: record the same topic from domain 0 into SQLite files, then replay the
# recording into domain 1 (examples/recording/record.xml and replay.xml).
examples="$(cd "$(dirname "$0")/.." && pwd)/examples/recording"
tool="$(cd "$bin" && pwd)/recording_service"
mkdir -p "$log/work"
echo "== recording service: every topic of domain 0 into $log/work/recording"
(cd "$log/work" && exec "$tool" record -cfgFile "$examples/record.xml" -cfgName Record) >"$log/recorder.txt" 2>&1 &
recorder_pid=$!
sleep 1
"$bin/demo_publisher" 0 DemoReadings 6 100 20 >/dev/null || echo "demo: the publisher found no recorder"
sleep 1.5
kill -INT "$recorder_pid" 2>/dev/null || true
wait "$recorder_pid" || status=$?
recorder_pid=""
echo "== replay into domain 1 (-domainIdBase 1), at the recorded pace"
"$bin/demo_subscriber" 1 DemoReadings 6 20 >"$log/replayed.txt" 2>&1 &
subscriber_pid=$!
sleep 0.5
(cd "$log/work" && "$tool" replay -cfgFile "$examples/replay.xml" -cfgName Replay -domainIdBase 1) \
    >"$log/replay.txt" 2>&1 || status=$?
wait "$subscriber_pid" || status=$?
cat "$log/replayed.txt"
if [[ $status -eq 0 ]]; then
    echo "== the recording replayed every sample and the disposal into domain 1"
else
    cat "$log/recorder.txt" "$log/replay.txt" >&2
    echo "== the replay did not deliver everything" >&2
    exit $status
fi

# The persistence demo: tools/persistence_service with examples/persistence/persistence.xml keeps
# what a native TRANSIENT publisher wrote; the publisher stops, the service restarts from its
# files, and a late native subscriber prints what was stored.
for program in persistence_service persistence_publisher persistence_subscriber; do
    if [[ ! -x "$bin/$program" ]]; then
        echo "demo: $bin/$program is missing (build first)" >&2
        exit 1
    fi
done
bin=$(cd "$bin" && pwd)
pconfig="$(cd "$(dirname "$0")/.." && pwd)/examples/persistence/persistence.xml"
pdir=$(mktemp -d)
mkdir -p "$pdir/persistence_data"
service_pid=""
cleanup_persistence() {
    if [[ -n "$service_pid" ]] && kill -0 "$service_pid" 2>/dev/null; then
        kill -TERM "$service_pid" 2>/dev/null || true
        wait "$service_pid" 2>/dev/null || true
    fi
    rm -rf "$pdir"
}
trap 'cleanup_persistence; cleanup' EXIT
start_service() {
    (cd "$pdir" && exec "$bin/persistence_service" -cfgFile "$pconfig" -cfgName default -restore "$1") \
        >>"$pdir/service.txt" 2>&1 &
    service_pid=$!
    for _ in $(seq 100); do
        grep -q "QEL Persistence Service started" "$pdir/service.txt" 2>/dev/null && return 0
        sleep 0.1
    done
    echo "demo: the persistence service did not start" >&2
    cat "$pdir/service.txt" >&2
    exit 1
}
stop_service() {
    kill -TERM "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
    service_pid=""
}
# A topic of this run alone: the publisher writes once one reader matched, which must be this
# service's, not a reader of another program on domain 0.
ptopic="DemoPersisted_$$"
echo "== persistence service: every topic of domain 0, files in $pdir/persistence_data ($pconfig)"
start_service 0
echo "== publisher (TRANSIENT, topic $ptopic, 3 sensors x 3 rounds, sensor 1 disposed), then it exits"
"$bin/persistence_publisher" 0 "$ptopic" 3 3 20 || { echo "demo: the publisher found no reader" >&2; exit 1; }
stop_service
stored=$(cd "$pdir/persistence_data" && ls PSWH*.db 2>/dev/null || true)
if [[ -z "$stored" ]]; then
    cat "$pdir/service.txt" >&2
    echo "== the persistence service stored nothing" >&2
    exit 1
fi
echo "== the service restarts from its files: $stored"
start_service 1
echo "== late subscriber (TRANSIENT_LOCAL)"
# Sensors 2 and 3: their last two samples; sensor 1: disposed (its last sample may come with it).
"$bin/persistence_subscriber" 0 "$ptopic" 6 8 >"$pdir/late.txt" 2>&1 || true
stop_service
cat "$pdir/late.txt"
missing=""
for line in "SAMPLE 2 2 s2r2" "SAMPLE 2 3 s2r3" "SAMPLE 3 2 s3r2" "SAMPLE 3 3 s3r3" "DISPOSED 1"; do
    grep -q "^$line\b" "$pdir/late.txt" || missing+="  $line"$'\n'
done
unexpected=$(grep '^SAMPLE' "$pdir/late.txt" | grep -v -e '^SAMPLE 2 [23] ' -e '^SAMPLE 3 [23] ' -e '^SAMPLE 1 3 ' || true)
if [[ -n "$missing" || -n "$unexpected" ]]; then
    cat "$pdir/service.txt" >&2
    [[ -z "$missing" ]] || printf '== the late subscriber missed:\n%s' "$missing" >&2
    [[ -z "$unexpected" ]] || printf '== the late subscriber got samples the service should not keep:\n%s\n' "$unexpected" >&2
    exit 1
fi
echo "== the late subscriber got the last two samples of each sensor the service stored, and sensor 1 disposed"

# The observability collector with its Prometheus exporter on a free loopback port, and the
# monitored publisher of examples/monitoring reporting on domain 2; the scrape shows its presence.
for program in collector_service monitored_publisher; do
    if [[ ! -x "$bin/$program" ]]; then
        echo "demo: $bin/$program is missing (build first)" >&2
        exit 1
    fi
done
cdir=$(mktemp -d)
collector_pid=""
publisher_pid=""
cleanup_collector() {
    for pid in "$publisher_pid" "$collector_pid"; do
        if [[ -n "$pid" ]] && kill -0 "$pid" 2>/dev/null; then
            kill -TERM "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
        fi
    done
    rm -rf "$cdir"
}
trap 'cleanup_collector; cleanup_persistence; cleanup' EXIT
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$cdir/collector.xml" <<XML
<dds><collector_service name="DemoCollector"><receivers><dds_receiver><domain_id>2</domain_id></dds_receiver></receivers>
<exporters><prometheus_exporter><telemetry_mask>METRICS</telemetry_mask><http_server><listening_port>$port</listening_port>
</http_server></prometheus_exporter></exporters></collector_service></dds>
XML
echo "== collector: Prometheus exporter on 127.0.0.1:$port, monitored publisher reporting on domain 2"
"$bin/collector_service" -cfgFile "$cdir/collector.xml" -cfgName DemoCollector >"$cdir/collector.txt" 2>&1 &
collector_pid=$!
for _ in $(seq 100); do
    curl -sf "http://127.0.0.1:$port/metrics" >/dev/null 2>&1 && break
    sleep 0.1
done
"$bin/monitored_publisher" 0 2 20 >"$cdir/publisher.txt" 2>&1 &
publisher_pid=$!
series=""
for _ in $(seq 150); do
    # The presence of this publisher (its process id), not of another program on domain 2.
    series=$(curl -sf "http://127.0.0.1:$port/metrics" |
        grep "^dds_application_presence{.*process_id=\"$publisher_pid\"" || true)
    [[ -n "$series" ]] && break
    sleep 0.1
done
if [[ -n "$series" ]]; then
    echo "== scraped: $series"
else
    cat "$cdir/collector.txt" "$cdir/publisher.txt" >&2
    echo "== the collector did not report the monitored publisher" >&2
    exit 1
fi
echo "== every part of the demo showed what it set out to show"
exit 0
