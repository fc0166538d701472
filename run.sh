#!/usr/bin/env bash
# Runs the recorder on the stand-in board.
#   ./run.sh [ROOT]           build Release, prepare ROOT (default ./run/root), start
#   ./run.sh --prepare ROOT   only prepare ROOT as the board's file system, with a free web port
# DVR_BUILD_DIR=DIR names a build made already (test.sh's build/, say): it is
# used as it is, and nothing is installed or built.
set -euo pipefail
if [ -n "${DVR_BUILD_DIR:-}" ]; then
  bin=$(cd "$DVR_BUILD_DIR" && pwd)
fi
cd "$(dirname "$0")"
here=$(pwd)
bin=${bin:-$here/build-release}

EXIT_HALT=10
EXIT_REBOOT=11

build() {
  [ -z "${DVR_BUILD_DIR:-}" ] || return 0
  . scripts/deps.sh
  dvr_ensure_packages
  cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DDVR_TESTS=OFF >/dev/null
  cmake --build build-release -j "$(nproc)"
}

# Our HTML viewer pages, where the web layer links its document root from.
install_pages() {
  mkdir -p "$1/mtd0/data/web"
  cp "$here"/src/web/pages/*.html "$here"/src/web/pages/*.js "$1/mtd0/data/web/"
}

if [ "${1:-}" = "--prepare" ]; then
  [ $# -eq 2 ] || { echo "usage: $0 --prepare ROOT" >&2; exit 2; }
  [ -x "$bin/board-prepare" ] && [ -x "$bin/sim-front-end" ] || build
  "$bin/board-prepare" "$2" --web-port 0
  install_pages "$2"
  # The front end's place on the board; the stand-in takes its command line.
  ln -sf "$bin/sim-front-end" "$2/velq"
  exit 0
fi

root=${1:-$here/run/root}
mkdir -p "$root"
root=$(cd "$root" && pwd)
build
"$bin/board-prepare" "$root" --web-port 0
install_pages "$root"
ln -sf "$bin/sim-front-end" "$root/velq"

cat <<INFO

The recorder runs on the stand-in board with its root folder at
  $root
Board console (from another terminal):
  $bin/board-console -r $root ping
  $bin/board-console -r $root help
  $bin/board-console -r $root halt
Recordings appear under $root/ext_000; what the stand-in front end hears
goes to $root/front-end.log.
Ctrl-C stops it.

INFO

export DVR_ROOT=$root
# The web server writes its bound port here once it listens, or why it
# could not start (the recorder then records on without it).
rm -f "$root/var/run/web.port" "$root/var/run/web.failed"
(
  for _ in $(seq 1 600); do
    if [ -s "$root/var/run/web.port" ]; then
      echo "Web interface: http://127.0.0.1:$(cat "$root/var/run/web.port")/"
      exit 0
    fi
    if [ -s "$root/var/run/web.failed" ]; then
      echo "Web interface: NOT STARTED: $(cat "$root/var/run/web.failed"); the recorder records on without it"
      exit 0
    fi
    sleep 1
  done
) &
# The recorder runs as a background child so that Ctrl-C reaches this
# script's trap at once (bash skips an INT trap while a foreground child
# handles SIGINT itself); the trap asks the recorder to stop with SIGTERM,
# its clean stop, and the loop waits for it to end.
stopping=0
pid=
trap 'stopping=1; [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null || true' INT TERM
while true; do
  "$bin/dvr" &
  pid=$!
  # Out of the box the unit is not set up for the graphical front end, so
  # the recorder draws its own screen and starts none; the stand-in front
  # end runs beside it all the same, on its links and shared blocks, and
  # ends when the recorder closes them.
  "$bin/sim-front-end" --root "$root" --mon 0 >>"$root/front-end.log" 2>&1 &
  fe=$!
  while kill -0 "$pid" 2>/dev/null; do wait "$pid" || true; done
  set +e
  wait "$pid"
  code=$?
  set -e
  pid=
  kill -TERM "$fe" 2>/dev/null || true
  wait "$fe" 2>/dev/null || true
  if [ "$stopping" = 1 ]; then
    echo "run.sh: stopped"
    exit 0
  fi
  case $code in
    "$EXIT_REBOOT") echo "run.sh: the board rebooted; starting the recorder again" ;;
    "$EXIT_HALT") echo "run.sh: the board halted"; exit 0 ;;
    *) echo "run.sh: the recorder ended with status $code"; exit "$code" ;;
  esac
done
