/*
 * Splits a camera byte stream in which a native header precedes each picture, and copies the
 * pictures into frames of the receive ring. A block enters through RTSP_SubGetDrvData, which drops
 * header bytes left over from the block before; RTSP_SubGetDataInDrv scans the rest. A picture
 * header completes the open frame and opens the next, and the bytes after it are appended until
 * another header appears. Between calls drv_collect says whether bytes are wanted and drv_skip how
 * many are still to be dropped, so blocks must arrive in order.
 */
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "common/clock.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "ipcam/rtsp_bytestream.h"
#include "ipcam/rtsp_client.h"
#include "ipcam/rtsp_frame.h"
#include "ipcam/rtsp_getters.h"
#include "ipcam/rtsp_recv.h"
#include "ipcam/rtsp_stats.h"
#include "store/frame_header.h"

namespace {

constexpr int kHdr = kRtspNativeHeaderLen;
constexpr int kEsHdr = 32;
constexpr uint8_t kFlagOther = 0x04;  // not a picture of this stream
constexpr int64_t kAheadWaitMs = 5000;

uint32_t le32_at(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
int le16_at(const uint8_t* p) { return p[0] | p[1] << 8; }

// Reads exactly n bytes of the stream; fewer when the camera closes, fails
// or stays silent for the whole wait.
int read_exact(RTSP_ClientContext* c, int fd, uint8_t* out, int n) {
  if (fd < 0) return 0;
  const bool file = c->cfg && IPCAM_Model(c->cfg->flags) == 0;
  // One deadline covers the whole read, so a camera that trickles single bytes cannot stretch the
  // wait.
  const int64_t deadline = CLK_MonoMs() + kAheadWaitMs;
  int got = 0;
  while (got < n) {
    if (!file) {
      struct pollfd p = {fd, POLLIN, 0};
      if (CLK_PollFds(&p, 1, deadline) <= 0) break;
    } else if (CLK_MonoMs() >= deadline) {
      // A file is not polled, so the clock ends the loop here; an empty file, yielding 0 at each
      // read, would otherwise spin forever.
      break;
    }
    const int r = RTSP_RecvOrReadFile(c, fd, out + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    // A 0 from a socket means the peer closed; from a file it means RTSP_RecvOrReadFile has just
    // rewound it, so reading goes on.
    if (r < 0 || (r == 0 && !file)) break;
    got += r;
  }
  return got;
}

// The variant a stream id belongs to, or -1.
int id_variant(int id) {
  if (id >= 0xE0 && id <= 0xEF) return 0;
  if (id >= 0xF0) return 2;
  if (id >= 0xD0 && id <= 0xDF) return 1;
  return -1;
}

// Learns the picture size from the sequence header whose value byte is at i.
void look_for_size(int variant, const uint8_t* b, int first, int i, int end, RTSP_StreamRecord* st) {
  // The markers are matched backwards from i within this buffer, so one split between two blocks
  // is missed and the size waits for the next.
  if (st->view.width != 0 && st->view.height != 0) return;
  switch (variant) {
    case 1:
      if (i >= 1 && b[i - 1] == 0xFF && b[i] == 0xC0) RTSP_ParseVideoHeader(1, b + i, end - i, st);
      break;
    case 2:
      // For example 0x67 & 0x1F is 7, the H.264 sequence parameter set.
      if (i >= 4 && i + 1 < end && (b[i] & 0x1F) == 7 && b[i - 1] == 1 && b[i - 2] == 0 && b[i - 3] == 0 &&
          b[i - 4] == 0)
        RTSP_ParseVideoHeader(2, b + i + 1, end - i - 1, st);
      break;
    case 0:
      if (i >= first + 3 && i + 1 < end && (b[i] & 0xF0) == 0x20 && b[i - 1] == 1 && b[i - 2] == 0 && b[i - 3] == 0)
        RTSP_ParseVideoHeader(0, b + i + 1, end - i - 1, st);
      break;
    default: break;
  }
}

}  // namespace

int RTSP_IsNativeHeader(const uint8_t* p, int n) {
  // The magic first: the check byte's routine dumps every header without it.
  if (!p || n < kHdr || p[0] != '@' || p[1] != '2') return 0;
  // The size is compared unsigned, so a value with its top bit set is refused here and the later
  // cast to int32_t stays positive.
  return DB_CheckHeader1(reinterpret_cast<const FrameHeader*>(p)) == p[15] && (p[14] & 7) < 4 &&
         le32_at(p + 4) < static_cast<uint32_t>(kRtspNativeMaxSize);
}

int RTSP_SubGetDataInDrv(int first, const uint8_t* buf, int end, RTSP_ClientContext* c, RTSP_StreamRecord* st) {
  if (!c || !st || !st->view.ring_base || !buf || first < 0 || end <= first) return 0;
  const int ch = static_cast<int>(c->ch);
  const int variant = c->cfg ? IPCAM_Variant(c->cfg->flags) : 2;
  uint8_t ahead[2 * kHdr];
  bool ahead_read = false;
  int done = 0, run = first, i = first;
  // The pending bytes are buf[run, upto). run advances even when nothing is copied, so dropped
  // bytes are not appended later.
  auto flush = [&](int upto) {
    if (st->drv_collect && upto > run && RTSP_OpenFrame(st)) RTSP_FrameAppend(c, st, buf + run, upto - run);
    run = upto;
  };
  while (i < end) {
    const int left = end - i;
    if (left < kHdr && !ahead_read && st->drv_collect) {
      const RTSP_FrameRecord* f = RTSP_OpenFrame(st);
      const int size = st->view.ring_size;
      // The frame may wrap in the ring: with size 1000, data at offset 900 and fill at 100, (100 -
      // 900 + 1000) % 1000 gives 200 bytes stored.
      const int stored = f ? (st->fill - static_cast<int>(f->node.data - st->view.ring_base) + size) % size : 0;
      // suppose_size also counts the 32 bytes behind the header, which are not stored: 900 stored
      // and 100 pending match a size of 1032.
      if (f && f->suppose_size == stored + (i - run) + kEsHdr) {
        // The picture is whole, so a header follows: fetch its rest now.
        flush(i);
        // The flush has to come first, since run indexes the old buffer. At most kHdr - 1 bytes
        // move, so the kHdr read behind them fit.
        memcpy(ahead, buf + i, static_cast<size_t>(left));
        if (read_exact(c, st->sock[0], ahead + left, kHdr) < kHdr) return done;
        buf = ahead;
        i = run = 0;
        end = left + kHdr;
        ahead_read = true;
        continue;
      }
    }
    // The jump is barred while a picture is collected with its size unknown, because look_for_size
    // must then see each byte.
    if (buf[i] != '@' && left >= kHdr && (!st->drv_collect || (st->view.width != 0 && st->view.height != 0))) {
      // Nothing to look at before the next place a whole header could begin.
      const int span = left - kHdr + 1;
      const auto* q = static_cast<const uint8_t*>(memchr(buf + i, '@', static_cast<size_t>(span)));
      i = q ? static_cast<int>(q - buf) : i + span;
      if (!st->drv_collect) run = i;
      continue;
    }
    if (buf[i] == '@' && RTSP_IsNativeHeader(buf + i, left)) {
      flush(i);
      if (buf[i + 12] & kFlagOther) {
        // The open frame is not completed here; that happens at the next picture header, and the
        // bytes up to it are dropped.
        st->drv_collect = 0;
        run = ++i;
        continue;
      }
      st->frame_count = le32_at(buf + i + 20);
      if (RTSP_CompleteFrame(st)) ++done;
      RTSP_FrameRecord* f = RTSP_NewFrame(c, st, true, false);
      if (f) f->suppose_size = static_cast<int32_t>(le32_at(buf + i + 4));
      st->drv_collect = f ? 1 : 0;
      const int extra = le16_at(buf + i + 18);
      const int next = i + kHdr + extra + kEsHdr;
      if (next > end) {
        // With next at 1500 and end at 1448, the first 52 bytes of the following block are still
        // header.
        st->drv_skip = next - end;
        return done;
      }
      const uint8_t* es = buf + next - kEsHdr;
      const int want = id_variant(es[3]);
      // An unknown or mismatched id is only logged; the picture is collected all the same.
      if (want < 0) {
        COM_DBG("ch%02d undefined '0x%02X' - (i, size, format) = (%d, %d, %d)\n", ch, es[3], i, end, variant);
        COM_HexDump("PES Header", es, kEsHdr);
      } else if (want != variant) {
        COM_DBG("ch%02d : not match '0x%02X' vs '0x%02X'\n", ch, es[3], variant);
      }
      i = run = next;
      continue;
    }
    if (st->drv_collect) {
      look_for_size(variant, buf, first, i, end, st);
    } else {
      run = i + 1;
    }
    ++i;
  }
  // The picture may go on in the next block, so its frame stays open.
  flush(end);
  return done;
}

int RTSP_SubGetDrvData(RTSP_ClientContext* c, RTSP_StreamRecord* st, const uint8_t* data, int len) {
  if (!c || !st || !data || len <= 0) return 0;
  ++st->last_seq;
  ++st->rtp.rx_since_rr;
  ++st->n_packets;
  RTSP_StatAddPacket(&st->stat, 1, 0);
  // Header bytes of the last block may run past this one too.
  const int skip = st->drv_skip;
  st->drv_skip = 0;
  if (skip >= len) {
    // A skip of 52 against a block of 20 leaves 32 for the next one.
    st->drv_skip = skip - len;
    return 0;
  }
  return RTSP_SubGetDataInDrv(skip, data, len, c, st);
}

int RTSP_RecvOrReadFile(RTSP_ClientContext* c, int fd, uint8_t* buf, int len) {
  if (!c || !buf || len <= 0) return -1;
  if (!c->cfg || IPCAM_Model(c->cfg->flags) != 0)
    return static_cast<int>(recv(fd, buf, static_cast<size_t>(len), MSG_NOSIGNAL));
  // For a file, rtsp_port serves as the pause before each read, in microseconds: 554 waits 554,000
  // ns.
  const struct timespec pause = {0, static_cast<long>(c->cfg->rtsp_port) * 1000};
  CLK_NanoSleep(&pause, nullptr);
  const ssize_t n = read(fd, buf, static_cast<size_t>(len));
  if (n == 0) {
    lseek(fd, 0, SEEK_SET);
    COM_PrintTimestamp(COM_FILE_TAG, __LINE__);
    COM_DBG("ch%02d rewind [%s]\n", static_cast<int>(c->ch), RTSP_HostText(c).text);
  }
  return static_cast<int>(n);
}
