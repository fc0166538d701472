#include "ipcam/rtsp_bytestream.h"

#include <cstring>

#include "common/config_layout.h"
#include "common/h264_parse.h"
#include "ipcam/rtsp_client.h"
#include "ipcam/rtsp_event.h"
#include "ipcam/rtsp_frame.h"
#include "ipcam/rtsp_getters.h"
#include "ipcam/rtsp_jpeg.h"
#include "ipcam/rtsp_mp4.h"
#include "ipcam/rtsp_recv.h"

namespace {

constexpr int kNalSlice = 1, kNalSps = 7;
constexpr int kSliceI = 1;  // COM_GetH264SliceType: I or SI
constexpr int kTail = 4;    // stored bytes a start code may begin in
constexpr uint8_t kSC4[4] = {0, 0, 0, 1};
constexpr int kModelHunt = 9, kModelSanyo = 10, kModelVelqHttp = 16;
constexpr int kEventLook = 10;  // bytes of a model-9 block that may carry its event
constexpr int kDcncLen = 50, kDcncRead = 22, kHncvRead = 32;

int be16_at(const uint8_t* p) { return p[0] << 8 | p[1]; }

// The block seen with the last bytes stored in the open frame in front of
// it, so a start code cut by the block's start is still found.
struct Span {
  const uint8_t* buf;
  int first, end;
  uint8_t tail[kTail];
  int ntail;
  uint8_t at(int k) const { return k >= first ? buf[k] : tail[kTail - (first - k)]; }
  bool has(int k) const { return k >= first - ntail && k < end; }
};

void take_tail(const RTSP_StreamRecord* st, Span* s) {
  s->ntail = 0;
  const RTSP_FrameRecord* f = RTSP_OpenFrame(st);
  if (!f) return;
  const int size = st->view.ring_size;
  const int stored = (st->fill - static_cast<int>(f->node.data - st->view.ring_base) + size) % size;
  s->ntail = stored < kTail ? stored : kTail;
  for (int k = 1; k <= s->ntail; ++k) s->tail[kTail - k] = st->view.ring_base[(st->fill - k + size) % size];
}

}  // namespace

int RTSP_SubGetH264Data(int first, const uint8_t* buf, int end, RTSP_ClientContext* c, RTSP_StreamRecord* st) {
  if (!c || !st || !st->view.ring_base || !buf || first < 0 || end <= first) return 0;
  const int variant = c->cfg ? IPCAM_Variant(c->cfg->flags) : 2;
  Span s{buf, first, end, {}, 0};
  take_tail(st, &s);
  int done = 0;
  int run = first;  // bytes from here on are not stored yet
  const int lo = s.ntail >= 3 ? first : first + 3 - s.ntail;
  for (int n = lo; n < end; ++n) {  // n: the NAL header after a start code
    if (n - 1 >= first && buf[n - 1] != 1) {
      const auto* q = static_cast<const uint8_t*>(memchr(buf + n, 1, static_cast<size_t>(end - n)));
      if (!q) break;
      n = static_cast<int>(q - buf) + 1;
      if (n >= end) break;
    }
    if (s.at(n - 1) != 1 || s.at(n - 2) != 0 || s.at(n - 3) != 0) continue;
    const int type = buf[n] & 0x1F;
    const uint8_t* rest = buf + n + 1;
    const size_t left = static_cast<size_t>(end - n - 1);
    bool key;
    if (type == kNalSps) {
      key = true;
      if (st->view.width == 0 && st->view.height == 0 && left > 0)
        RTSP_ParseVideoHeader(variant, rest, static_cast<int>(left), st);
    } else if (type == kNalSlice) {
      // An I or SI slice belongs to the picture in progress.
      if (COM_GetH264SliceType(rest, left) == kSliceI) continue;
      key = false;
    } else {
      continue;
    }
    int begin = n - 3;
    if (s.has(n - 4) && s.at(n - 4) == 0) begin = n - 4;
    if (RTSP_OpenFrame(st)) {
      if (begin >= run) {
        RTSP_FrameAppend(c, st, buf + run, begin - run);
      } else {
        // The start code's first zeros ended the previous block: take them back.
        const int size = st->view.ring_size;
        st->fill = (st->fill - (run - begin) + size) % size;
      }
      if (RTSP_CompleteFrame(st)) {
        ++st->frame_count;
        ++done;
      }
    }
    RTSP_NewFrame(c, st, key, false);
    // The 01 is stored as data, unless it was the previous block's.
    const bool sc_here = n - 1 >= first;
    if (RTSP_OpenFrame(st)) RTSP_FrameAppend(c, st, kSC4, sc_here ? 3 : 4);
    run = sc_here ? n - 1 : first;
  }
  if (RTSP_OpenFrame(st)) RTSP_FrameAppend(c, st, buf + run, end - run);
  return done;
}

int RTSP_StripModel10(const uint8_t* blk, int len, uint8_t* out, RTSP_StreamRecord* st) {
  if (!blk || !out || len <= 0) return 0;
  int o = 0;
  for (int i = 0; i < len;) {
    const int left = len - i;
    int skip = 0;
    if (blk[i] == 'D' && left >= kDcncRead && memcmp(blk + i, "DCNC", 4) == 0) {
      if (st) RTSP_SetPictureSize(st, be16_at(blk + i + 18), be16_at(blk + i + 20));
      skip = kDcncLen;
    } else if (blk[i] == 'H' && left >= kHncvRead && memcmp(blk + i, "HNCV", 4) == 0) {
      if (st) RTSP_SetPictureSize(st, be16_at(blk + i + 28), be16_at(blk + i + 30));
      // Never less than the header read, so a length of 0 cannot stall the copy.
      skip = be16_at(blk + i + 4);
      if (skip < kHncvRead) skip = kHncvRead;
    }
    if (skip > 0) {
      i += skip < left ? skip : left;
      continue;
    }
    out[o++] = blk[i++];
  }
  return o;
}

int RTSP_SubGetHttpData(RTSP_ClientContext* c, RTSP_StreamRecord* st, const uint8_t* data, int len) {
  if (!c || !st || !c->cfg || !data || len <= 0) return 0;
  ++st->last_seq;
  const uint32_t flags = c->cfg->flags;
  const int model = IPCAM_Model(flags);
  if (model == kModelHunt) {
    // The camera's event rides in its stream: "3297", one byte, then 6.
    const int look = len < kEventLook ? len : kEventLook;
    for (int p = 3; p < look; ++p)
      if (memcmp(data + p - 3, "3297", 4) == 0 && p + 2 < len && data[p + 2] == 6) {
        RTSP_EventOps()->DVR_SetIpcamEvent(static_cast<int>(c->ch));
        break;
      }
  }
  switch (IPCAM_Variant(flags)) {
    case 0:
      return model == kModelVelqHttp ? RTSP_SubGetHttpMP4Data(0, data, len, c, st)
                                     : RTSP_SubGetMP4Data(0, data, len, c, st);
    case 1: return RTSP_SubGetJpegData(0, data, len, c, st);
    case 2: {
      if (model != kModelSanyo) return RTSP_SubGetH264Data(0, data, len, c, st);
      uint8_t work[kRtspStripWork];
      int done = 0;
      for (int at = 0; at < len; at += kRtspStripWork) {
        const int n = len - at < kRtspStripWork ? len - at : kRtspStripWork;
        done += RTSP_SubGetH264Data(0, work, RTSP_StripModel10(data + at, n, work, st), c, st);
      }
      return done;
    }
    default: return 0;
  }
}
