#!/usr/bin/env bash
# What a request body and a websocket opening cost on a host that holds many TCP connections: the
# collector of examples/collector/collector.xml and the web integration service (-enableWebSockets)
# run in a network namespace of their own, first alone, then beside a process that holds
# IDLE_BENCH_CONNECTIONS (20000) idle TCP connections in the same namespace. Measured each time:
# the collector's GET of metrics:get_subscription_state and POST of metrics:set_subscription_state
# (wrk, one connection, IDLE_BENCH_SECONDS (6) each, p50; the POST also from 8 connections at
# once, answers a second), and the p50 of IDLE_BENCH_OPENS (200) websocket openings one after
# another (handshake sent to 101 received) on the collector's stream of observables and on an
# endpoint of the web integration service. Prints each figure with and without the idle
# connections and their ratio, and the POST p50 against the GET p50. Needs root (ip netns) and
# wrk; skipped without either.
#
# Usage: idle-sockets-bench.sh [build-dir]
set -uo pipefail
dir=$(cd "${1:-build-bench}" 2>/dev/null && pwd || echo "${1:-build-bench}")
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
idle=${IDLE_BENCH_CONNECTIONS:-20000}
secs=${IDLE_BENCH_SECONDS:-6}
opens=${IDLE_BENCH_OPENS:-200}

collector="$dir/bin/collector_service"
wis="$dir/bin/web_integration_service"

if [ -z "${IDLE_BENCH_IN_NAMESPACE:-}" ]; then
  . "$here/bench-loopback.sh"
  require_built "idle socket benchmark" "$collector" "$wis"
  if ! command -v wrk >/dev/null 2>&1; then echo "wrk not installed: idle socket benchmark skipped"; exit 0; fi
  if ! command -v python3 >/dev/null 2>&1; then echo "python3 not installed: idle socket benchmark skipped"; exit 0; fi
  ns="idle-bench-$$"
  if ! ip netns add "$ns" 2>/dev/null; then echo "no network namespace (needs root): idle socket benchmark skipped"; exit 0; fi
  trap 'ip netns delete "$ns" 2>/dev/null' EXIT
  ip netns exec "$ns" ip link set lo up
  ip netns exec "$ns" env IDLE_BENCH_IN_NAMESPACE=1 bash "$0" "$dir"
  exit $?
fi

# ---- inside the namespace
work=$(mktemp -d)
pids=()
hold_fds=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

# A websocket client: opens sessions one after another, each timed from its connect to the 101
# answer, then closes it (close frame, the server's close frame, then a reset, so that no
# TIME_WAIT entry is left behind). Prints the median in milliseconds.
cat > "$work/ws_open.py" <<'PY'
import base64, os, socket, struct, sys, time
host, port, path, count = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])


def wait_close(s, buf):
    """Reads the server's frames until its close frame, the end of the stream or 2 s."""
    s.settimeout(2)
    while True:
        while len(buf) >= 2:
            opcode, length = buf[0] & 0x0F, buf[1] & 0x7F
            header = 4 if length == 126 else 10 if length == 127 else 2
            if len(buf) < header:
                break
            if length == 126:
                length = struct.unpack("!H", buf[2:4])[0]
            elif length == 127:
                length = struct.unpack("!Q", buf[2:10])[0]
            if opcode == 8:
                return
            if len(buf) < header + length:
                break
            buf = buf[header + length:]
        try:
            chunk = s.recv(65536)
        except socket.timeout:
            return
        if not chunk:
            return
        buf += chunk

times = []
for _ in range(count):
    key = base64.b64encode(os.urandom(16)).decode()
    request = (f"GET {path} HTTP/1.1\r\nHost: {host}:{port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode()
    start = time.perf_counter()
    s = socket.create_connection((host, port), timeout=30)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    s.sendall(request)
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = s.recv(4096)
        if not chunk:
            break
        head += chunk
    took = time.perf_counter() - start
    status = head.split(b" ", 2)[1] if head.count(b" ") >= 2 else b"none"
    if status != b"101":
        sys.exit(f"websocket opening answered {status.decode(errors='replace')}")
    times.append(took * 1000)
    mask = os.urandom(4)
    payload = struct.pack("!H", 1000)
    s.sendall(bytes([0x88, 0x80 | len(payload)]) + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))
    wait_close(s, head.split(b"\r\n\r\n", 1)[1])
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    s.close()
times.sort()
n = len(times)
print("%.3f" % ((times[(n - 1) // 2] + times[n // 2]) / 2))
PY

# Holds N idle TCP connections (both ends in this process) until its standard input closes.
cat > "$work/hold.py" <<'PY'
import socket, sys
n = int(sys.argv[1])
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(4096)
port = listener.getsockname()[1]
held = []
for _ in range(n):
    held.append(socket.create_connection(("127.0.0.1", port)))
    held.append(listener.accept()[0])
print("READY", flush=True)
sys.stdin.read()
PY

# p50 of wrk's latency distribution, in milliseconds.
wrk_p50() {
  wrk -t1 -c1 -d"${secs}s" --latency "$@" 2>&1 | awk '$1 == "50%" {
    v = $2; unit = v; sub(/[0-9.]+/, "", unit); sub(/[a-z]+$/, "", v);
    if (unit == "us") v /= 1000; else if (unit == "s") v *= 1000; else if (unit == "m") v *= 60000;
    printf "%.3f", v }'
}

wait_http() {
  local url=$1
  for _ in $(seq 1 300); do
    curl -s -o /dev/null --max-time 1 "$url" && return 0
    sleep 0.1
  done
  echo "no answer from $url" >&2
  return 1
}

cat > "$work/post.lua" <<'LUA'
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '[{"resource_selector":"//data_writers/*","subscribe_metrics_selectors":["*"]}]'
LUA
cat > "$work/wis.xml" <<'X'
<dds><web_integration_service name="Bench"/></dds>
X

(cd "$work" && exec "$collector" -cfgFile "$root/examples/collector/collector.xml" -cfgName Collector \
  >"$work/collector.log" 2>&1) & pids+=($!)
(cd "$work" && exec "$wis" -cfgFile "$work/wis.xml" -cfgName Bench -enableWebSockets \
  -listeningPorts 127.0.0.1:8081 >"$work/wis.log" 2>&1) & pids+=($!)
C=http://127.0.0.1:8080/qel/collector_service/rest1
wait_http "$C/metrics:get_subscription_state?resource_selector=//applications/*" || exit 1
wait_http "http://127.0.0.1:8081/dds/rest1" || exit 1
curl -s -o /dev/null -X POST -H "Content-Type: application/json" --data '[{"name":"bench"}]' \
  http://127.0.0.1:8081/dds/v1/websocket_connections

# The collector answers these requests and closes their connections: each leaves a TIME_WAIT entry
# in the socket tables, which counts as a socket of the host too. Websocket sessions (closed by a
# reset) go first, then the POSTs, then the GETs, then the POSTs of 8 connections; the table size
# before each round is printed.
measure() {
  ws_collector=$(python3 "$work/ws_open.py" 127.0.0.1 8080 /qel/collector_service/v1/observables "$opens")
  ws_wis=$(python3 "$work/ws_open.py" 127.0.0.1 8081 /dds/websocket/bench "$opens")
  post=$(wrk_p50 -s "$work/post.lua" "$C/metrics:set_subscription_state")
  get=$(wrk_p50 "$C/metrics:get_subscription_state?resource_selector=//applications/*")
  post8=$(wrk -t2 -c8 -d"${secs}s" -s "$work/post.lua" "$C/metrics:set_subscription_state" 2>&1 |
    awk '$1 == "Requests/sec:" { printf "%.0f", $2 }')
}
tcp_entries() { cat /proc/net/tcp /proc/net/tcp6 2>/dev/null | grep -vc local_address; }

echo "== idle socket benchmark (load average $(cut -d' ' -f1-3 /proc/loadavg))"
entries0=$(tcp_entries)
measure
g0=$get p0=$post c0=$ws_collector w0=$ws_wis r0=$post8

# In processes of 4000 connections each: a process may not hold more descriptors.
per=4000
holders=0
for ((made = 0; made < idle; made += per)); do
  n=$((idle - made < per ? idle - made : per))
  exec {fd}> >(exec python3 "$work/hold.py" "$n" >"$work/hold.$holders")
  pids+=($!)
  hold_fds+=("$fd")
  holders=$((holders + 1))
done
for ((i = 0; i < holders; i++)); do
  for _ in $(seq 1 1200); do
    grep -q READY "$work/hold.$i" 2>/dev/null && break
    sleep 0.1
  done
  if ! grep -q READY "$work/hold.$i" 2>/dev/null; then echo "the idle connections could not be made"; exit 1; fi
done
entries1=$(tcp_entries)
measure
for fd in "${hold_fds[@]}"; do exec {fd}>&-; done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
printf '%-44s %12s %12s %7s\n' "p50 (ms)" "$entries0 TCP" "$entries1 TCP" "ratio"
printf '%-44s %12s %12s %7s\n' "collector GET metrics:get_subscription_state" "$g0" "$get" "$(ratio "$get" "$g0")"
printf '%-44s %12s %12s %7s\n' "collector POST metrics:set_subscription_state" "$p0" "$post" "$(ratio "$post" "$p0")"
printf '%-44s %12s %12s %7s\n' "collector websocket opening" "$c0" "$ws_collector" "$(ratio "$ws_collector" "$c0")"
printf '%-44s %12s %12s %7s\n' "web integration websocket opening" "$w0" "$ws_wis" "$(ratio "$ws_wis" "$w0")"
printf '%-44s %12s %12s %7s\n' "collector POST, 8 connections (answers/s)" "$r0" "$post8" "$(ratio "$post8" "$r0")"
printf 'POST p50 / GET p50: %s without, %s with the idle connections\n' "$(ratio "$p0" "$g0")" "$(ratio "$post" "$get")"
