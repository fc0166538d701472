#!/usr/bin/env bash
# README's main command as a user runs it: ./run.sh on a scratch root, with a
# build made already (test.sh's build/, or the folder given). Waits until the
# board console says the recorder records, watches the live video of every
# channel over the web, stops run.sh with Ctrl-C's SIGINT and expects exit
# status 0 and a closed recording that ffprobe decodes. Fails when nothing
# records.
# Usage: scripts/ci-run-check.sh [build dir, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/ci-run.XXXXXX")
root=$work/root
run=
cleanup() {
  [ -z "$run" ] || kill -KILL -- "-$run" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "ci-run-check: $*" >&2
  tail -n 60 "$work/run.log" >&2 || true
  exit 1
}
console() { "$build/board-console" -r "$root" "$@" 2>/dev/null || true; }
# run.sh has not ended (an ended child stays a zombie until waited for).
running() { [ -n "$run" ] && [ -e "/proc/$run" ] && [ "$(cut -d' ' -f3 "/proc/$run/stat" 2>/dev/null)" != Z ]; }
# Waits up to $1 seconds for the command after it to succeed.
within() {
  local s=$1
  shift
  for _ in $(seq 1 "$s"); do
    "$@" && return 0
    sleep 1
  done
  return 1
}

# Job control: run.sh and what it starts form a process group of their own,
# as in a terminal, where Ctrl-C reaches them all.
# A shell started in the background hands its children SIGINT ignored, and
# bash cannot trap a signal ignored on entry: run.sh gets it back as in a
# terminal.
set -m
DVR_BUILD_DIR=$build env --default-signal=INT ./run.sh "$root" >"$work/run.log" 2>&1 &
run=$!
set +m

recording() {
  running || fail "run.sh ended early"
  console rec | grep -q '^recording yes'
}
within 300 recording || fail "nothing recorded: $(console rec)"
echo "ci-run-check: $(console rec | grep '^recording')"

# Every channel's live pictures over the web decode.
port=$(cat "$root/var/run/web.port")
url=http://127.0.0.1:$port
id=$(curl -s --max-time 60 --digest -u admin:1234 "$url/auth/login" | sed -n 's/.*<p>ID=\[\([0-9A-Za-z]*\)\].*/\1/p')
[ -n "$id" ] || fail "no web session"
curl -s -N --max-time 20 -o "$work/live.vdo" "$url/video.vdo?THREAD_ID=$id&action=live" || true
python3 - "$work/live.vdo" "$work/live" <<'PY' || fail "live video"
import struct, subprocess, sys
body, out = open(sys.argv[1], "rb").read(), sys.argv[2]
streams, at = {}, 0
while at + 32 <= len(body):
    h = body[at:at + 32]
    assert h[:2] == b"@6", "no block at %d" % at
    size, w12 = struct.unpack(">I", h[4:8])[0], struct.unpack(">I", h[12:16])[0]
    ext = struct.unpack(">I", h[16:20])[0] & 0xFFFF
    if at + 32 + ext + size > len(body):
        break
    kind, ch = (w12 >> 8) & 7, (w12 >> 11) & 31
    if not w12 & (1 << 26) and 1 <= kind <= 3 and size > 32:
        streams.setdefault(ch, bytearray()).extend(body[at + 32 + ext + 32:at + 32 + ext + size])
    at += 32 + ext + size
bad = []
for ch in range(16):
    path = "%s%d.h264" % (out, ch)
    open(path, "wb").write(streams.get(ch, b""))
    r = subprocess.run(["ffprobe", "-v", "error", "-f", "h264", "-count_frames", "-show_entries",
                        "stream=nb_read_frames", "-of", "csv=p=0", path], capture_output=True, text=True)
    frames = int(r.stdout.strip() or 0) if r.stdout.strip().isdigit() else 0
    if r.returncode != 0 or frames == 0:
        bad.append(ch)
    print("live ch%d: %d pictures" % (ch + 1, frames))
sys.exit("channels without decodable live pictures: %s" % bad if bad else 0)
PY

# Ctrl-C, and a bound on the stop.
kill -INT -- "-$run"
ended() { ! running; }
within 120 ended || fail "run.sh did not stop"
set +e
wait "$run"
code=$?
set -e
run=
grep -q "run.sh: stopped" "$work/run.log" || fail "run.sh did not say it stopped"
[ "$code" -eq 0 ] || fail "run.sh ended with status $code"

# Closed recordings: each index file with its image file, channel 1's
# pictures as one stream, through ffprobe.
python3 - "$root/board/disks/disk0" "$work/rec" <<'PY' || fail "no recording decodes"
import glob, os, struct, subprocess, sys
disk, out = sys.argv[1], sys.argv[2]
decoded = 0
for idx in sorted(glob.glob(os.path.join(disk, "INDEX", "DIR*", "IDX*.idx"))):
    img = os.path.join(disk, "IMAGE", os.path.basename(os.path.dirname(idx)),
                       "IMG" + os.path.basename(idx)[3:-4] + ".dvr")
    index, image = open(idx, "rb").read(), open(img, "rb").read()
    es = bytearray()
    for off in range(0, len(index) - 255, 256):
        at, size = struct.unpack(">II", index[off + 4:off + 12])
        word = struct.unpack(">I", index[off + 20:off + 24])[0]
        ch = word >> 24 if word & 0x800000 else word
        if ch == 0 and size > 32 and at + size <= len(image):
            es += image[at + 32:at + size].rstrip(b"\0")
    path = out + os.path.basename(idx) + ".h264"
    open(path, "wb").write(es)
    r = subprocess.run(["ffprobe", "-v", "error", "-f", "h264", "-count_frames", "-show_entries",
                        "stream=nb_read_frames", "-of", "csv=p=0", path], capture_output=True, text=True)
    frames = int(r.stdout.strip()) if r.returncode == 0 and r.stdout.strip().isdigit() else 0
    print("recording %s: channel 1, %d pictures decoded" % (os.path.relpath(idx, disk), frames))
    decoded += frames > 0
sys.exit(0 if decoded else "no closed recording decodes")
PY
echo "ci-run-check: ok"
