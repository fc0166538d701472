#include "store/record_splice.h"

#include "board/smart_val.h"
#include "store/store_records.h"

namespace {
constexpr uint32_t kStreamHeader = 32;
constexpr int kFirstSpliceRev = 245;

constexpr tRecordWriterBoardOps kBoardOps = {DVR_GetSmartValBlock};
tRecordWriterBoardOps g_board = kBoardOps;

// Start of the next NAL unit at or after pos (its 00 00 01, or the zero
// before it when the code is four bytes long) and the unit's type; -1 when
// there is none. Encoders mix both lengths: x264 gives only the parameter
// sets and a picture's first unit the long code.
int next_nal(const uint8_t* v, uint32_t pos, uint32_t vsize, int* type) {
  for (uint32_t i = pos; i + 3 < vsize; ++i) {
    if (v[i] != 0 || v[i + 1] != 0 || v[i + 2] != 1) continue;
    *type = v[i + 3] & 0x1F;
    return static_cast<int>(i > pos && v[i - 1] == 0 ? i - 1 : i);
  }
  return -1;
}

// After the parameter sets of an H.264 key frame: the start code of the
// first unit that is not SPS or PPS; -1 when there is none.
int h264_after_parameter_sets(const uint8_t* video, uint32_t vsize) {
  uint32_t pos = kStreamHeader;
  for (;;) {
    int type = 0;
    const int at = next_nal(video, pos, vsize, &type);
    if (at < 0) return -1;
    if (type != 7 && type != 8) return at;
    pos = static_cast<uint32_t>(at) + 3;
  }
}
}  // namespace

int RSPL_SplitPoint(const sram_struct* d, const uint8_t* v, uint32_t vsize) {
  if (vsize < kStreamHeader + 4) return -1;
  switch (v[3] & 0xF0) {
    case 0xE0:  // MPEG-4: after the visual object sequence start
      return (v[32] == 0 && v[33] == 0 && v[34] == 1 && v[35] == 0xB0 && vsize >= 37) ? 37 : -1;
    case 0xD0:  // JPEG: after the start of image
      return (v[32] == 0xFF && v[33] == 0xD8) ? 34 : -1;
    case 0xF0:
      if (d->frame_type == 1 && d->rate_word <= 5) return h264_after_parameter_sets(v, vsize);
      if (d->frame_type == 2 || d->frame_type == 3) return 32;
      return -1;
    default:
      return -1;
  }
}

tRecordWriterBoardOps* RW_BoardOps() { return &g_board; }
void RW_ResetBoardOps() { g_board = kBoardOps; }

SpliceResult RSPL_Plan(const sram_struct* d, const uint8_t* video, uint32_t vsize, int board_rev) {
  SpliceResult r{};
  if ((board_rev & 0xFF) < kFirstSpliceRev) return r;
  r.frame_flags = kFrameFlagVideoRev;
  const uint32_t ch = d->channel & 31;
  if (d->ref_mask & (1u << ch)) return r;
  if (vsize < 4) return r;
  const uint32_t kind = video[3] & 0xF0u;
  int split = RSPL_SplitPoint(d, video, vsize);
  if (split < 0) return r;
  // Ask only when the frame can take the block: a pending block is handed out once.
  uint32_t len = 0;
  const uint8_t* block = g_board.DVR_GetSmartValBlock(static_cast<int>(ch), kind, &len);
  if (!block || len == 0) return r;
  r.split = static_cast<uint32_t>(split);
  r.block = block;
  r.block_len = len;
  r.frame_flags |= kFrameFlagUserData;
  return r;
}

int RSPL_Iovecs(const SpliceResult& s, const uint8_t* video, uint32_t vsize, struct iovec* iov) {
  uint8_t* v = const_cast<uint8_t*>(video);
  if (!s.block) {
    iov[0] = {v, vsize};
    return 1;
  }
  int n = 0;
  if (s.split > 0) iov[n++] = {v, s.split};
  iov[n++] = {const_cast<uint8_t*>(s.block), s.block_len};
  if (vsize > s.split) iov[n++] = {v + s.split, vsize - s.split};
  return n;
}
