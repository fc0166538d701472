/*
 * Keeps a stream's received pictures as a linked list of records whose bytes lie in one ring
 * buffer, with st->fill as the write position. RTSP_NewFrame opens a record there,
 * RTSP_FrameAppend copies bytes and moves the position, and RTSP_CompleteFrame or
 * RTSP_DropOpenFrame ends it. Only the tail is ever looked at as open, so end one picture before
 * opening the next. st->rtp.wait_key carries an overrun over to RTSP_FrameKind, which then marks
 * pictures to be skipped.
 */
#include "ipcam/rtsp_frame.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/buffer_util.h"
#include "common/clock.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "ipcam/rtsp_client.h"
#include "ipcam/rtsp_lookup.h"
#include "ipcam/rtsp_stats.h"

namespace {

constexpr int kModelAxis231D = 3;  // its non-key pictures are never skipped

uint8_t* ring(RTSP_StreamRecord* st) { return const_cast<uint8_t*>(st->view.ring_base); }

int offset_of(const RTSP_StreamRecord* st, const uint8_t* p) { return static_cast<int>(p - st->view.ring_base); }

// The node fields the feed reads, set from a kind in this one place: the
// ring header's picture type is 1 key, 2 P, 3 B.
void set_kind(RTSP_FrameRecord* f, int kind) {
  // A skipped picture keeps kind -1 but gets picture type 0, since the type field is unsigned.
  f->node.kind = static_cast<int16_t>(kind);
  f->node.pic_type = kind > 0 ? static_cast<uint8_t>(kind) : 0;
}

// Bytes of the ring from the oldest pending frame to the write position.
int ring_used(const RTSP_StreamRecord* st) {
  if (!st->view.head) return 0;
  // Adding the size before the modulo handles wrap-around: in a ring of 100 with the oldest frame
  // at 90 and fill at 10, 20 bytes are used. Equal positions count as empty.
  const int size = st->view.ring_size;
  return (st->fill - offset_of(st, st->view.head->data) + size) % size;
}

}  // namespace

void RTSP_SetPictureSize(RTSP_StreamRecord* st, int w, int h) {
  st->view.width = static_cast<uint16_t>(w);
  st->view.height = static_cast<uint16_t>(h);
  st->view.param[0] = static_cast<int16_t>(w);
  st->view.param[1] = static_cast<int16_t>(h);
}

int RTSP_AllocRecvBuffer(RTSP_StreamRecord* st, int size) {
  // An existing ring is kept whatever size is asked for, so pending frames stay valid.
  if (st->view.ring_base) return 0;
  auto* buf = static_cast<uint8_t*>(calloc(1, static_cast<size_t>(size)));
  if (!buf) {
    COM_DBG("calloc(%d) failed : %s\n", size, strerror(errno));
    return -1;
  }
  st->view.ring_base = buf;
  st->view.ring_size = size;
  st->fill = 0;
  return 0;
}

void RTSP_SetTimeNow(RTSP_FrameRecord* f) {
  struct timeval tv;
  CLK_GetTimeOfDay(&tv);
  f->node.time = static_cast<uint32_t>(tv.tv_sec);
  f->recv_ms = static_cast<uint64_t>(tv.tv_sec) * 1000 + static_cast<uint64_t>(tv.tv_usec) / 1000;
  // The 64-bit millisecond time is split into two words, high half first.
  f->node.extra[0] = static_cast<uint32_t>(f->recv_ms >> 32);
  f->node.extra[1] = static_cast<uint32_t>(f->recv_ms);
}

RTSP_FrameRecord* RTSP_OpenFrame(const RTSP_StreamRecord* st) {
  // The cast relies on node being the record's first member.
  auto* f = reinterpret_cast<RTSP_FrameRecord*>(st->view.tail);
  return f && !f->end ? f : nullptr;
}

int RTSP_FrameKind(RTSP_ClientContext* c, RTSP_StreamRecord* st, bool key, bool b_picture) {
  const uint32_t flags = c->cfg ? uint32_t{c->cfg->flags} : 0;
  const uint32_t now = static_cast<uint32_t>(CLK_Time(nullptr));
  st->last_recv = now;
  if (!st->start_time) st->start_time = now;
  if (key) {
    ++st->n_key;
    // In key-frames-only mode even a key picture leaves the wait on, so the pictures after it keep
    // getting -1.
    st->rtp.wait_key = (flags & kIpCamFlagKeyOnly) ? 1 : 0;
    return 1;
  }
  if (b_picture)
    ++st->n_third;
  else
    ++st->n_other;
  // Skipped pictures have already been counted above.
  if (st->rtp.wait_key && IPCAM_Model(flags) != kModelAxis231D) return -1;
  return b_picture ? 3 : 2;
}

RTSP_FrameRecord* RTSP_NewFrame(RTSP_ClientContext* c, RTSP_StreamRecord* st, bool key, bool b_picture) {
  // Runs before the allocation, so a picture is counted even when no record can be made for it.
  const int kind = RTSP_FrameKind(c, st, key, b_picture);
  // Zeroed memory leaves end null, which is what marks the frame as open. The ring must already
  // exist.
  auto* f = static_cast<RTSP_FrameRecord*>(calloc(1, sizeof(RTSP_FrameRecord)));
  if (!f) {
    COM_DBG("CALLOC() fail! : %s\n", strerror(errno));
    return nullptr;
  }
  f->node.data = st->view.ring_base + st->fill;
  RTSP_SetTimeNow(f);
  f->node.serial = st->frame_count;
  set_kind(f, kind);
  f->node.codec = static_cast<int16_t>(c->cfg ? IPCAM_Variant(c->cfg->flags) : 2);
  f->stream = st;
  f->node.prev = st->view.tail;
  if (st->view.tail)
    st->view.tail->next = &f->node;
  else
    st->view.head = &f->node;
  st->view.tail = &f->node;
  return f;
}

int RTSP_CompleteFrame(RTSP_StreamRecord* st) {
  RTSP_FrameRecord* f = RTSP_OpenFrame(st);
  if (!f) return 0;
  f->end = st->view.ring_base + st->fill;
  const int first = offset_of(st, f->node.data);
  // A frame from 90 to 10 in a ring of 100 has 20 bytes. frame_count is left to the caller, which
  // must raise it for the next serial.
  f->node.size = static_cast<uint32_t>((st->fill - first + st->view.ring_size) % st->view.ring_size);
  f->node.ready = 1;
  st->n_bytes += f->node.size;
  RTSP_StatAddFrame(&st->stat, f->node.size, f->node.kind == 1);
  return 1;
}

void RTSP_DropOpenFrame(RTSP_StreamRecord* st) {
  RTSP_FrameRecord* f = RTSP_OpenFrame(st);
  if (!f) return;
  // Taking the position back frees the dropped bytes; earlier frames lie before this start and are
  // untouched.
  st->fill = offset_of(st, f->node.data);
  st->view.tail = f->node.prev;
  if (st->view.tail)
    st->view.tail->next = nullptr;
  else
    st->view.head = nullptr;
  free(f);
}

int RTSP_FrameAppend(RTSP_ClientContext* c, RTSP_StreamRecord* st, const uint8_t* bytes, int n) {
  if (n <= 0) return 0;
  const int size = st->view.ring_size;
  // Reaching the size exactly is refused too, because a full ring would look empty to ring_used:
  // with 90 of 100 used, 9 more bytes fit but 10 do not.
  if (ring_used(st) + n >= size) {
    // A camera that never ends its picture would write over the picture's
    // own start (and over frames the sink has not taken yet).
    COM_DBG("ch%02d frame of %d bytes overruns the receive buffer: dropped\n", static_cast<int>(c->ch),
            ring_used(st));
    RTSP_DropOpenFrame(st);
    st->rtp.wait_key = 1;
    return -1;
  }
  COM_RingCopy(ring(st), st->fill, size, bytes, 0, 0, n);
  // The position wraps: 95 plus 10 in a ring of 100 becomes 5.
  st->fill = (st->fill + n) % size;
  return 0;
}

int RTSP_FlushFrameList(RTSP_ClientContext* c, RTSP_StreamRecord* st) {
  int n = 0;
  for (tIPCamFrameNode* cur = st->view.head; cur;) {
    tIPCamFrameNode* next = cur->next;
    auto* f = reinterpret_cast<RTSP_FrameRecord*>(cur);
    // An open frame has no final size yet, so it is freed unchecked. A failed check is only
    // logged, and the record is freed either way.
    if (f->end && RTSP_CheckRawData(&st->view, f) < 0)
      COM_DBG("ch%02d frame sn %u fails its check\n", static_cast<int>(c->ch), cur->serial);
    free(cur);
    cur = next;
    ++n;
  }
  // st->fill stays where it is; with no head, ring_used reports 0 from any position.
  st->view.head = st->view.tail = nullptr;
  return n;
}
