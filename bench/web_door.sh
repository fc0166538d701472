#!/usr/bin/env bash
# A Digest login on a running recorder while others hold connections open,
# on loopback, in one run: the login's time with nobody else connected (the
# reference), then while 500 connections that send nothing and 50 that send
# a header line every 5 s (never the end of the head) are held, each
# reopened a second after it is dropped; first from one address each, then
# spread over 50 addresses. The attackers' sockets come from other loopback
# addresses than the login's. Prints the median and the slowest login of
# each case and how many connections the attackers held meanwhile.
# Usage: bench/web_door.sh [build dir, default build] [logins per case, default 20]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
logins=${2:-20}
cmake --build "$build" --target dvr board-prepare >/dev/null
dir=$(mktemp -d "${TMPDIR:-/tmp}/web_door_bench.XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT

root=$dir/root
"$build/board-prepare" "$root" --web-port 0 >"$dir/prepare.log"
DVR_ROOT=$root HOME=$dir "$build/dvr" --guioff >"$dir/dvr.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 1200); do grep -q "Leave the early while loop" "$dir/dvr.log" 2>/dev/null && [ -s "$root/var/run/web.port" ] && break; sleep 0.1; done
port=$(cat "$root/var/run/web.port")
url=http://127.0.0.1:$port

# Holds idle and slow connections until killed; writes "held idle slow" to
# its status file every half second.
cat >"$dir/hold.py" <<'PY'
import asyncio, socket, sys
port, idle_n, slow_n, spread, status = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
held = {"idle": 0, "slow": 0}

def source(kind, i):
    net = 10 if kind == "idle" else 20
    return f"127.0.{net}.{i % spread + 1}"

async def hold(kind, i):
    loop = asyncio.get_running_loop()
    while True:
        s = socket.socket()
        s.setblocking(False)
        up = False
        try:
            s.bind((source(kind, i), 0))
            await loop.sock_connect(s, ("127.0.0.1", port))
            held[kind] += 1
            up = True
            if kind == "idle":
                await loop.sock_recv(s, 1)  # b"" once the server closes
            else:
                await loop.sock_sendall(s, b"GET /auth/login HTTP/1.1\r\n")
                while True:
                    await asyncio.sleep(5)
                    await loop.sock_sendall(s, b"X-Slow: yes\r\n")
        except OSError:
            pass
        finally:
            if up:
                held[kind] -= 1
            s.close()
        await asyncio.sleep(1)

async def report():
    while True:
        with open(status, "w") as f:
            f.write(f"{held['idle']} {held['slow']}\n")
        await asyncio.sleep(0.5)

async def main():
    tasks = [hold("idle", i) for i in range(idle_n)] + [hold("slow", i) for i in range(slow_n)]
    await asyncio.gather(report(), *tasks)

asyncio.run(main())
PY

# Seconds of each login, sorted.
times() {
  for _ in $(seq 1 "$logins"); do
    curl -s -o /dev/null --max-time 60 -w '%{time_total}\n' --digest -u admin:1234 "$url/auth/login" || echo 60
  done | sort -n
}
summary() {
  local t=("$@")
  printf '%.3f s median, %.3f s slowest' "${t[$(( ${#t[@]} / 2 ))]}" "${t[$(( ${#t[@]} - 1 ))]}"
}

mapfile -t ref < <(times)
echo "login, nobody else connected: $(summary "${ref[@]}")"

for spread in 1 50; do
  python3 "$dir/hold.py" "$port" 500 50 "$spread" "$dir/held" &
  hp=$!
  pids+=($hp)
  sleep 12  # the slow ones reach the head time-out once; all are reopened by then
  read -r idle slow <"$dir/held"
  mapfile -t att < <(times)
  read -r idle2 slow2 <"$dir/held"
  echo "login, 500 idle and 50 slow connections from $spread address(es) each: $(summary "${att[@]}")" \
       "(held: idle $idle..$idle2, slow $slow..$slow2)"
  kill "$hp" 2>/dev/null || true
  wait "$hp" 2>/dev/null || true
done
