# Installs the Debian packages the build, the recorder and the tests need,
# only when some are missing. Sourced by run.sh and test.sh.

DVR_PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  coreutils procps iproute2 socat curl ifupdown
)

dvr_ensure_packages() {
  local missing=()
  local p
  for p in "${DVR_PACKAGES[@]}" "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  if [ ${#missing[@]} -eq 0 ]; then
    return 0
  fi
  echo "Installing: ${missing[*]}"
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
DVR_PACKAGES+=(dnsmasq-base lighttpd python3)  # DNS and HTTP peers of the resolver and HTTP client tests
DVR_PACKAGES+=(python3-pyftpdlib)  # FTP peer of the firmware download tests
DVR_PACKAGES+=(fdisk)  # sfdisk builds the partition tables of the loop-image tests
DVR_PACKAGES+=(unifont)  # GNU Unifont: the on-screen glyphs are built from it
DVR_PACKAGES+=(ffmpeg openssl)  # H.264 test streams (ffmpeg/ffprobe) and HMAC reference values
DVR_PACKAGES+=(libxml2-utils)  # xmllint checks the exported KML tracks
DVR_PACKAGES+=(libtirpc-dev e2fsprogs)  # MOUNT v1 UMNT notices to NFS servers; ext2/ext3 images of the stand-in disks
DVR_PACKAGES+=(libavcodec-dev libavutil-dev)  # stand-in encoders and decoders (libavcodec opened at first use)
DVR_PACKAGES+=(uuid-dev)  # time-based row UUIDs of the mount table
DVR_PACKAGES+=(hdparm)  # reference reader of the stand-in disks' identify texts
DVR_PACKAGES+=(parted)  # GPT labels of disks from 2 TiB, written by the format
DVR_PACKAGES+=(libcivetweb-dev)  # the HTTP engine under the web server layer
DVR_PACKAGES+=(libjpeg-turbo-progs)  # cjpeg and djpeg: reference pictures of the JPEG repairs
DVR_PACKAGES+=(wrk)  # load generator of the web server benchmark
DVR_PACKAGES+=(libminiupnpc-dev)  # the UPnP client of the router's port mapping
DVR_PACKAGES+=(libsqlite3-dev sqlite3)  # POS.DB, and the shell the POS tests check it with
DVR_PACKAGES+=(miniupnpd nftables)  # the UPnP tests' router (nft makes its forwarding chains in the test's namespace)
DVR_PACKAGES+=(python3-gi gir1.2-gst-rtsp-server-1.0 gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-ugly gstreamer1.0-libav)  # the IP-camera tests' camera: GStreamer's RTSP server with x264 (and avenc_mpeg4)

# ccache (when present, see CMakeLists.txt) keys objects by paths relative to
# the checkout, so another clone of the tree reuses them; debug info then
# names the first clone's folder.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(pwd)}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
# The tests' precompiled header: ccache reuses objects built with it only
# when told that the header's defines and file times may differ.
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}
DVR_PACKAGES+=(libssl-dev python3-aiosmtpd)  # TLS of the SMTP links; the SMTP peer of the mail tests
DVR_PACKAGES+=(gnupg genisoimage cabextract unzip gcab)  # export signing, disc images (and isoinfo), the player bundle's archive and cabinets
DVR_PACKAGES+=(chromium nodejs)  # the HTML viewer pages in a headless browser, and their HMAC script under node
