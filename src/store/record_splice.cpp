#include "store/record_splice.h"

#include "common/h264_parse.h"
#include "store/record_writer_standin.h"
#include "store/store_records.h"

namespace {
constexpr uint32_t kStreamHeader = 32;
constexpr int kFirstSpliceRev = 245;

// After the parameter sets of an H.264 key frame: the start code of the
// first unit that is not SPS or PPS; -1 when there is none.
int h264_after_parameter_sets(const uint8_t* video, uint32_t vsize) {
  uint32_t pos = kStreamHeader;
  while (pos < vsize) {
    int type = 0;
    int off = COM_FindH264NAL(video + pos, static_cast<int>(vsize - pos), &type);
    if (off < 0) return -1;
    uint32_t at = pos + static_cast<uint32_t>(off);
    if (type != 7 && type != 8) return static_cast<int>(at);
    pos = at + 4;
  }
  return -1;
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
  const uint8_t* block = DVR_GetSmartValBlock(static_cast<int>(ch), kind, &len);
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
