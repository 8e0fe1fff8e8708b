#!/usr/bin/env bash
# Websocket sessions of the web integration service as they grow: W = 10, 100, 1000 (WS_SESSIONS_LIST)
# clients each open a session on one endpoint, greet and bind the same reader, which
# `ddsperf pub` feeds at 100 samples/s (WS_SESSIONS_RATE); the service runs with its default
# thread pool, then once more with -numThreads 1400 for 1000 sessions. For each run: the sessions
# opened, refused (and how) and left without an answer (within 5 s), the service's threads before
# the sessions and with them (threads added per open session), the pushes each open session got
# in WS_SESSIONS_SECONDS (6), and whether REST answered (curl, 5 s at most) while the sessions
# were open. Loopback only. The clients are one Python process: at 1000 sessions it reads fewer
# pushes than are sent, and the push counts then measure the client.
#
# Usage: websocket-sessions-bench.sh [build-dir]; WS_SESSIONS_DOMAIN (default 228) is the domain id.
set -uo pipefail
dir=${1:-build-bench}
svc="$dir/bin/web_integration_service"
secs=${WS_SESSIONS_SECONDS:-6}
rate=${WS_SESSIONS_RATE:-100}
dom=${WS_SESSIONS_DOMAIN:-228}
list=${WS_SESSIONS_LIST:-"10 100 1000"}
. "$(dirname "$0")/bench-loopback.sh"
require_built "websocket sessions benchmark" "$svc"
if ! command -v ddsperf >/dev/null 2>&1; then echo "ddsperf not installed: websocket sessions benchmark skipped"; exit 0; fi
if ! command -v python3 >/dev/null 2>&1; then echo "python3 not installed: websocket sessions benchmark skipped"; exit 0; fi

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

ddsperf_reader_config "$work/ws.xml" "$dom"

# The clients: W sessions on plain sockets, all opened before any is waited for; the open ones
# greet and bind the reader. Prints READY once every opening was answered or 5 s passed, then
# counts the pushes of each open session for the given seconds and prints one summary line.
cat > "$work/sessions.py" <<'PY'
import base64, os, selectors, socket, struct, sys, time

port, count, seconds = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
reader = "/dds/rest1/applications/app/domain_participants/p/subscribers/sub/data_readers/r"


def frame(text):
    data = text.encode()
    mask = os.urandom(4)
    n = len(data)
    head = bytes([0x81]) + (bytes([0x80 | n]) if n < 126 else bytes([0x80 | 126]) + struct.pack("!H", n))
    return head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data))


class Session:
    def __init__(self):
        # Connected without waiting: a server that accepts no more leaves the connection pending.
        self.sock = socket.socket()
        self.sock.setblocking(False)
        self.sock.connect_ex(("127.0.0.1", port))
        self.connected = False
        self.buffer = b""
        self.status = None   # None: no answer yet
        self.body = b""
        self.pushes = 0
        self.counting = False


sessions = [Session() for _ in range(count)]
selector = selectors.DefaultSelector()
for s in sessions:
    selector.register(s.sock, selectors.EVENT_WRITE, s)


def pump(timeout):
    for key, _ in selector.select(timeout):
        s = key.data
        if not s.connected:
            if s.sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) != 0:
                selector.unregister(s.sock)
                s.status = "connect-failed"
                continue
            s.connected = True
            key64 = base64.b64encode(os.urandom(16)).decode()
            s.sock.sendall((f"GET /dds/websocket/bench HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
                            f"Connection: Upgrade\r\nSec-WebSocket-Key: {key64}\r\n"
                            "Sec-WebSocket-Version: 13\r\n\r\n").encode())
            selector.modify(s.sock, selectors.EVENT_READ, s)
            continue
        try:
            chunk = s.sock.recv(65536)
        except (BlockingIOError, InterruptedError):
            continue
        except OSError:
            chunk = b""
        if not chunk:
            selector.unregister(s.sock)
            if s.status is None:
                s.status = "closed"
            continue
        s.buffer += chunk
        if s.status is None:
            if b"\r\n\r\n" not in s.buffer:
                continue
            head, s.buffer = s.buffer.split(b"\r\n\r\n", 1)
            s.status = head.split(b" ", 2)[1].decode()
            if s.status == "101":
                s.sock.sendall(frame("OMG-DDS-API-Key:none\r\nContent-Type:application/dds-web+json\r\n"
                                     "Accept:application/dds-web+json\r\nVersion:1\r\n"))
                s.sock.sendall(frame('{"kind":"bind","bind":[{"bind_kind":"datareader","uri":"%s","bind_id":"b"}]}'
                                     % reader))
            else:
                s.body = s.buffer
                continue
        if s.status != "101":
            s.body += s.buffer
            s.buffer = b""
            continue
        while len(s.buffer) >= 2:
            length = s.buffer[1] & 0x7F
            header = 4 if length == 126 else 10 if length == 127 else 2
            if len(s.buffer) < header:
                break
            if length == 126:
                length = struct.unpack("!H", s.buffer[2:4])[0]
            elif length == 127:
                length = struct.unpack("!Q", s.buffer[2:10])[0]
            if len(s.buffer) < header + length:
                break
            payload = s.buffer[header:header + length]
            s.buffer = s.buffer[header + length:]
            if s.counting and b"b_push" in payload:
                s.pushes += 1


deadline = time.monotonic() + 5
while time.monotonic() < deadline and any(s.status is None for s in sessions):
    pump(0.05)
end = time.monotonic() + 1
while time.monotonic() < end:
    pump(0.05)
print("READY", flush=True)
for s in sessions:
    s.counting = True
end = time.monotonic() + seconds
while time.monotonic() < end:
    pump(0.05)
opened = [s for s in sessions if s.status == "101"]
refused = [s for s in sessions if s.status not in (None, "101")]
pushes = sorted(s.pushes for s in opened)
reasons = sorted({(s.status + " " + s.body.decode(errors="replace").strip()[:60]) for s in refused})
print("opened %d refused %d unanswered %d pushes_min %d pushes_median %d refusal %s" % (
    len(opened), len(refused), sum(1 for s in sessions if s.status is None), pushes[0] if pushes else 0,
    pushes[len(pushes) // 2] if pushes else 0, reasons[0] if reasons else "-"), flush=True)
for s in sessions:
    s.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    s.sock.close()
PY

threads_of() { ls "/proc/$1/task" 2>/dev/null | wc -l; }

run() {
  local sessions=$1 threads_option=$2 label
  label="default threads"
  local extra=()
  if [ -n "$threads_option" ]; then extra=(-numThreads "$threads_option"); label="-numThreads $threads_option"; fi
  "$svc" -cfgFile "$work/ws.xml" -cfgName bench -enableWebSockets -listeningPorts 127.0.0.1:0 "${extra[@]}" \
    >"$work/service.log" 2>&1 & s=$!
  local port=""
  for _ in $(seq 1 100); do
    port=$(grep -oE 'Listening on 127.0.0.1:[0-9]+' "$work/service.log" | head -n 1 | cut -d: -f2)
    [ -n "$port" ] && break
    sleep 0.1
  done
  if [ -z "$port" ]; then
    echo "the service did not start:"; cat "$work/service.log"; exit 1
  fi
  curl -s -o /dev/null -X POST -H "Content-Type: application/json" --data '[{"name":"bench"}]' \
    "http://127.0.0.1:$port/dds/v1/websocket_connections"
  local before
  before=$(threads_of $s)
  ddsperf -D $((secs + 30)) -i "$dom" pub "${rate}Hz" size 64 >/dev/null 2>&1 & p=$!
  python3 "$work/sessions.py" "$port" "$sessions" "$secs" >"$work/clients.out" 2>&1 & c=$!
  for _ in $(seq 1 600); do
    grep -q READY "$work/clients.out" 2>/dev/null && break
    sleep 0.1
  done
  local during rest
  during=$(threads_of $s)
  rest=$(curl -s -o /dev/null --max-time 5 -w '%{http_code} in %{time_total} s' "http://127.0.0.1:$port/dds/rest1")
  wait $c; c=""
  kill -TERM $p 2>/dev/null; wait $p 2>/dev/null; p=""
  kill -TERM $s 2>/dev/null; wait $s 2>/dev/null; s=""
  local summary opened
  summary=$(grep '^opened' "$work/clients.out")
  opened=$(echo "$summary" | awk '{print $2}')
  printf '%5s sessions, %-17s %s; threads %s -> %s (%s per open session); REST %s\n' "$sessions" "$label:" \
    "${summary:-$(tail -n 2 "$work/clients.out")}" "$before" "$during" \
    "$(awk -v a="$before" -v b="$during" -v n="${opened:-0}" 'BEGIN { if (n > 0) printf "%.2f", (b - a) / n; else print "n/a" }')" \
    "${rest/000 in/no answer after}"
}

echo "== websocket sessions benchmark (load average $(cut -d' ' -f1-3 /proc/loadavg))"
for w in $list; do
  run "$w" ""
done
run 1000 1400
