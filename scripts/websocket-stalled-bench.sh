#!/usr/bin/env bash
# Websocket sessions whose clients never read, and the service's memory once they are gone: the
# web integration service binds one reader that `ddsperf pub` feeds (WS_STALLED_RATE, default
# 2000Hz, 64-byte samples); WS_STALLED_SESSIONS (30) clients open a session each, greet, bind the
# reader and then read nothing, so that each session's send queue fills to its limit (16 MiB) and
# the service ends it (status 1008). Printed: the service's resident size before the sessions,
# at its largest while they were open, and once every session has ended and its connection is
# closed (the publisher still writing), with the ratio of the last to the first. Loopback only.
#
# Usage: websocket-stalled-bench.sh [build-dir]; WS_STALLED_DOMAIN (default 229) is the domain id.
set -uo pipefail
dir=${1:-build-bench}
svc="$dir/bin/web_integration_service"
count=${WS_STALLED_SESSIONS:-30}
rate=${WS_STALLED_RATE:-2000Hz}
dom=${WS_STALLED_DOMAIN:-229}
. "$(dirname "$0")/bench-loopback.sh"
require_built "websocket stalled sessions benchmark" "$svc"
if ! command -v ddsperf >/dev/null 2>&1; then echo "ddsperf not installed: websocket stalled sessions benchmark skipped"; exit 0; fi
if ! command -v python3 >/dev/null 2>&1; then echo "python3 not installed: websocket stalled sessions benchmark skipped"; exit 0; fi

work=$(mktemp -d)
s="" p="" c=""
cleanup() {
  local pid
  for pid in $c $p $s; do kill -TERM "$pid" 2>/dev/null; done
  for pid in $c $p $s; do wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
loopback_config "$work"

ddsperf_reader_config "$work/ws.xml" "$dom" '<resource_limits><max_samples>10000</max_samples></resource_limits>'

# The clients: open, greet, bind, then hold the connections without reading until stdin closes.
cat > "$work/stalled.py" <<'PY'
import base64, os, socket, struct, sys

port, count = int(sys.argv[1]), int(sys.argv[2])
reader = "/dds/rest1/applications/app/domain_participants/p/subscribers/sub/data_readers/r"


def frame(text):
    data = text.encode()
    mask = os.urandom(4)
    n = len(data)
    head = bytes([0x81]) + (bytes([0x80 | n]) if n < 126 else bytes([0x80 | 126]) + struct.pack("!H", n))
    return head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data))


held = []
for _ in range(count):
    sock = socket.create_connection(("127.0.0.1", port), timeout=10)
    key = base64.b64encode(os.urandom(16)).decode()
    sock.sendall(("GET /dds/websocket/bench HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                  "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % key).encode())
    answer = b""
    while b"\r\n\r\n" not in answer:
        answer += sock.recv(4096)
    t = "application/dds-web+json"
    sock.sendall(frame("OMG-DDS-API-Key:none\r\nContent-Type:%s\r\nAccept:%s\r\nVersion:1\r\n" % (t, t)))
    sock.sendall(frame('{"kind":"bind","bind":[{"bind_kind":"datareader","uri":"%s","bind_id":"r1"}]}' % reader))
    held.append(sock)
print("BOUND", flush=True)
sys.stdin.read()
PY

rss() { awk '/VmRSS/ {print int($2 / 1024)}' "/proc/$1/status" 2>/dev/null || echo 0; }

echo "== websocket stalled sessions benchmark (load average $(cut -d' ' -f1-3 /proc/loadavg))"
"$svc" -cfgFile "$work/ws.xml" -cfgName bench -enableWebSockets -listeningPorts 127.0.0.1:0 >"$work/service.log" 2>&1 & s=$!
port=""
for _ in $(seq 1 100); do
  port=$(grep -oE 'Listening on 127.0.0.1:[0-9]+' "$work/service.log" | head -n 1 | cut -d: -f2)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "the service did not start"; exit 1; }
curl -s -X POST -H "Content-Type: application/json" --data '[{"name":"bench"}]' \
  "http://127.0.0.1:$port/dds/v1/websocket_connections" >/dev/null
fds=$(ls "/proc/$s/fd" | wc -l)
before=$(rss "$s")
ddsperf -i "$dom" pub "$rate" size 64 >/dev/null 2>&1 & p=$!
mkfifo "$work/hold"
python3 "$work/stalled.py" "$port" "$count" <"$work/hold" >"$work/clients" 2>&1 & c=$!
exec 3>"$work/hold"
peak=$before
# Until the service has ended every session (1008), or 120 s.
for _ in $(seq 1 1200); do
  r=$(rss "$s"); [ "$r" -gt "$peak" ] && peak=$r
  [ "$(grep -c 'status 1008' "$work/service.log")" -ge "$count" ] && break
  sleep 0.1
done
exec 3>&-
wait $c 2>/dev/null; c=""
# Until the sessions' connections are closed.
for _ in $(seq 1 100); do
  [ "$(ls "/proc/$s/fd" | wc -l)" -le "$fds" ] && break
  sleep 0.1
done
sleep 1
after=$(rss "$s")
printf '%d stalled sessions, %d ended (1008): resident MiB before %d, largest %d, after they ended %d (after / before %s)\n' \
  "$count" "$(grep -c 'status 1008' "$work/service.log")" "$before" "$peak" "$after" \
  "$(awk -v a="$after" -v b="$before" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }')"
