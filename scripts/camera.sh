#!/usr/bin/env bash
# A test camera for the recorder's IP channels: GStreamer's RTSP server on
# 127.0.0.1 (the one the tests use) with a moving test picture, 640x480 at
# 25 fps, open to anyone.
#   scripts/camera.sh [--mjpeg] [PORT]
# H.264 at rtsp://127.0.0.1:PORT/h264, or with --mjpeg motion JPEG at
# rtsp://127.0.0.1:PORT/jpeg (the paths a "KJ Series" camera serves).
# PORT is 8554 unless given. Runs until Ctrl-C. Debian's own python3, which
# has the GStreamer bindings.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

codec=h264
mount=h264
if [ "${1:-}" = "--mjpeg" ]; then
  codec=jpeg420
  mount=jpeg
  shift
fi
port=${1:-8554}
case $port in
  '' | *[!0-9]*) echo "usage: $0 [--mjpeg] [PORT]" >&2; exit 2 ;;
esac

if ! /usr/bin/python3 -c "import gi; gi.require_version('GstRtspServer', '1.0'); from gi.repository import Gst, GstRtspServer
Gst.init(None); assert Gst.ElementFactory.find('x264enc') and Gst.ElementFactory.find('jpegenc')" 2>/dev/null; then
  . "$here/scripts/deps.sh"
  dvr_ensure_packages
fi

export RTSP_CAMERA_CODEC=$codec
/usr/bin/python3 -u "$here/tests/ipcam/fixtures/rtsp_camera.py" "$port" - - "$mount" 640x480 25 1 |
  while read -r line; do
    [ "$line" = ready ] && echo "Camera: rtsp://127.0.0.1:$port/$mount ($([ "$mount" = h264 ] && echo H.264 || echo motion JPEG)); Ctrl-C stops it"
  done
