/*
 * Finds NAL and SEI units in a byte stream and decodes slice and sequence parameter set headers
 * bit by bit. The two searches work on raw bytes: memchr looks for a 01, then the zeros before it
 * are checked. The header readers go through RbspBits, which drops emulation prevention bytes and
 * latches a failure when its bytes run out. Most fields have no fixed offset, so the skip helpers
 * must consume exactly the bits they pass over, or later fields are misread. No state is kept
 * between calls.
 */
#include "common/h264_parse.h"

#include <cstring>

#include "common/debug_print.h"

namespace {

// RBSP bit reader: skips emulation prevention bytes (00 00 03) and fails,
// rather than reads on, at the end of its bytes.
class RbspBits {
 public:
  // Borrows the bytes, so p must stay valid as long as the reader is used.
  RbspBits(const uint8_t* p, size_t len) : p_(p), end_(p + len) {}

  bool failed() const { return failed_; }
  void fail() { failed_ = true; }

  // Reads n bits, highest first, refilling through next_byte() when the current byte is used up.
  // Past the end it returns 0, which looks like a real value, so failed() decides whether a result
  // counts.
  uint32_t u(int n) {
    uint32_t v = 0;
    while (n-- > 0) {
      if (left_ == 0 && !next_byte()) {
        failed_ = true;
        return 0;
      }
      v = v << 1 | ((cur_ >> --left_) & 1u);
    }
    return v;
  }

  // Exp-Golomb code: a run of zeros, a 1, then as many more bits as there were zeros. For 00101
  // there are two zeros, so the value is 4 - 1 + 1 = 4. The failed_ test in the loop matters
  // because u() keeps returning 0 at the end of the bytes.
  uint32_t ue() {
    int zeros = 0;
    while (u(1) == 0) {
      if (failed_ || ++zeros > 31) {
        failed_ = true;
        return 0;
      }
    }
    if (zeros == 0) return 0;
    uint64_t v = (uint64_t{1} << zeros) - 1 + u(zeros);
    if (v > 0xFFFFFFFEu) failed_ = true;
    return failed_ ? 0 : static_cast<uint32_t>(v);
  }

  // Maps the unsigned codes 0, 1, 2, 3, 4 to 0, 1, -1, 2, -2.
  int32_t se() {
    uint32_t k = ue();
    return (k & 1) ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
  }

 private:
  bool next_byte() {
    while (p_ < end_) {
      uint8_t b = *p_++;
      if (zero_run_ >= 2 && b == 3) {
        zero_run_ = 0;
        continue;
      }
      zero_run_ = b == 0 ? zero_run_ + 1 : 0;
      cur_ = b;
      left_ = 8;
      return true;
    }
    return false;
  }

  const uint8_t* p_;
  const uint8_t* end_;
  int zero_run_ = 0;
  uint8_t cur_ = 0;
  int left_ = 0;
  // Sticky: nothing clears it, so one test after several reads covers them together.
  bool failed_ = false;
};

// Profiles whose SPS carries the chroma format, bit depth and scaling matrix fields. For a profile
// missing here those bits would be taken for the fields that follow.
bool has_chroma_fields(uint32_t profile) {
  static const uint32_t kProfiles[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
  for (uint32_t p : kProfiles)
    if (p == profile) return true;
  return false;
}

// Once next becomes 0 the rest of the list has no bits in the stream, so nothing more is read. A
// first delta of -8 does this at once: (8 - 8 + 256) % 256 = 0.
void skip_scaling_list(RbspBits& b, int size) {
  int last = 8, next = 8;
  for (int j = 0; j < size && !b.failed(); ++j) {
    if (next != 0) {
      // delta_scale lies in -128..127; a larger one is a broken SPS.
      int32_t delta = b.se();
      if (delta < -128 || delta > 127) {
        b.fail();
        return;
      }
      next = (last + delta + 256) % 256;
    }
    last = next == 0 ? last : next;
  }
}

void skip_hrd(RbspBits& b) {
  uint32_t cpb_cnt = b.ue() + 1;
  if (cpb_cnt > 32) {
    b.u(33 * 32);  // out of range: make sure the caller sees a failure
    return;
  }
  b.u(8);  // bit_rate_scale, cpb_size_scale
  for (uint32_t i = 0; i < cpb_cnt && !b.failed(); ++i) {
    b.ue();
    b.ue();
    b.u(1);
  }
  b.u(20);  // the four delay and offset lengths
}

// The values are thrown away; the walk only serves to reach the stop bit behind the VUI.
void skip_vui(RbspBits& b) {
  if (b.u(1) && b.u(8) == 255) b.u(32);  // aspect ratio, extended SAR
  if (b.u(1)) b.u(1);                     // overscan
  if (b.u(1)) {                           // video signal type
    b.u(4);
    if (b.u(1)) b.u(24);
  }
  if (b.u(1)) {  // chroma location
    b.ue();
    b.ue();
  }
  if (b.u(1)) {  // timing
    b.u(32);
    b.u(32);
    b.u(1);
  }
  bool nal_hrd = b.u(1);
  if (nal_hrd) skip_hrd(b);
  bool vcl_hrd = b.u(1);
  if (vcl_hrd) skip_hrd(b);
  if (nal_hrd || vcl_hrd) b.u(1);
  b.u(1);        // pic_struct_present_flag
  if (b.u(1)) {  // bitstream restriction
    b.u(1);
    for (int i = 0; i < 6; ++i) b.ue();
  }
}

// Sum of 0xFF bytes and the first other byte, within [*pos, count).
int read_sei_number(const uint8_t* buf, int count, int* pos) {
  int v = 0;
  while (*pos < count) {
    uint8_t b = buf[(*pos)++];
    v += b;
    if (b != 0xFF) return v;
    // FF FF 05 adds up to 255 + 255 + 5 = 515; the limit keeps a long run of FF bytes from
    // overflowing v.
    if (v > (1 << 24)) return -1;
  }
  return -1;
}

}  // namespace

int COM_FindH264NAL(const uint8_t* buf, int count, int* nal_type) {
  if (!buf || count < 5) return -1;
  // memchr for the 01 of 00 00 00 01 runs at memory speed; the zeros before
  // it are checked only on a hit.
  const uint8_t* p = buf + 3;
  // The 01 may stand no later than this, so that the NAL header byte q[1] is still inside buf.
  // Starting at buf + 3 does the same for the three zeros before it.
  const uint8_t* last = buf + count - 2;
  while (p <= last) {
    const uint8_t* q = static_cast<const uint8_t*>(memchr(p, 1, static_cast<size_t>(last - p + 1)));
    if (!q) return -1;
    if (q[-1] == 0 && q[-2] == 0 && q[-3] == 0) {
      if (nal_type) *nal_type = q[1] & 0x1F;
      return static_cast<int>(q - 3 - buf);
    }
    p = q + 1;
  }
  return -1;
}

int COM_FindH264SEI(const uint8_t* buf, int count, int* payload_type, int* payload_size) {
  if (!buf || count < 4) return -1;
  // Encoders put SEI after the parameter sets with 3-byte start codes too.
  const uint8_t* p = buf + 2;
  const uint8_t* last = buf + count - 1;
  while (p <= last) {
    const uint8_t* q = static_cast<const uint8_t*>(memchr(p, 1, static_cast<size_t>(last - p + 1)));
    if (!q) return -1;
    p = q + 1;
    if (q[-1] != 0 || q[-2] != 0) continue;
    int start = static_cast<int>(q - buf) - 2;
    // One more zero in front makes this the four-byte form, so the offset moves back to include
    // it.
    if (start > 0 && buf[start - 1] == 0) --start;
    int header = static_cast<int>(q - buf) + 1;
    // Later start codes would leave even fewer bytes, so the search can end here.
    if (count - header < 9) return -1;
    if ((buf[header] & 0x1F) != 6) continue;
    int at = header + 1;
    int ptype = read_sei_number(buf, count, &at);
    int psize = ptype < 0 ? -1 : read_sei_number(buf, count, &at);
    if (psize < 0) return -1;
    // The payload (counted without emulation prevention bytes) and the
    // byte after it must be here, or the message is cut.
    int zero_run = 0;
    // An emulation prevention byte moves at but not left: 00 00 03 01 uses up three payload bytes.
    for (int left = psize; left > 0; ++at) {
      if (at >= count) return -1;
      if (zero_run >= 2 && buf[at] == 3) {
        zero_run = 0;
        continue;
      }
      zero_run = buf[at] == 0 ? zero_run + 1 : 0;
      --left;
    }
    if (at >= count) return -1;
    if (payload_type) *payload_type = ptype;
    if (payload_size) *payload_size = psize;
    return start;
  }
  return -1;
}

int COM_GetH264SliceType(const uint8_t* hdr, size_t len) {
  if (!hdr) return 0;
  RbspBits b(hdr, len);
  b.ue();  // first_mb_in_slice
  uint32_t t = b.ue();
  if (b.failed()) return 0;
  // Values 5 to 9 repeat the kinds of 0 to 4, so 7 counts as 2 does.
  switch (t) {
    case 2: case 4: case 7: case 9: return 1;
    case 0: case 3: case 5: case 8: return 2;
    case 1: case 6: return 3;
    default: return 0;
  }
}

// Walks the SPS field by field up to the stop bit. *profile is written early and may be set even
// when the call fails; *width and *height change only on success.
int COM_ProcH264SPS(const uint8_t* sps, int* width, int* height, int* unused, int* profile,
                    size_t len) {
  (void)unused;
  if (!sps || !width || !height) return -1;
  RbspBits b(sps, len);
  uint32_t profile_idc = b.u(8);
  b.u(8);  // constraint flags, reserved bits
  uint32_t level_idc = b.u(8);
  if (b.failed()) return -1;
  if (profile) *profile = static_cast<int>(profile_idc);
  // A read past the end yields 0 and passes this range check; the failure is caught by a later
  // failed() test, at the latest at the stop bit.
  if (b.ue() > 31) return -1;  // seq_parameter_set_id
  uint32_t chroma_format_idc = 1;
  bool separate_planes = false;
  if (has_chroma_fields(profile_idc)) {
    chroma_format_idc = b.ue();
    if (chroma_format_idc > 3) return -1;
    if (chroma_format_idc == 3) separate_planes = b.u(1);
    if (b.ue() > 6 || b.ue() > 6) return -1;  // bit depths
    b.u(1);                                    // qpprime_y_zero_transform_bypass_flag
    if (b.u(1)) {                              // seq_scaling_matrix_present_flag
      // The first six lists have 16 entries (4x4), the others 64 (8x8); 4:4:4 carries four more of
      // the large ones.
      int lists = chroma_format_idc != 3 ? 8 : 12;
      for (int i = 0; i < lists && !b.failed(); ++i)
        if (b.u(1)) skip_scaling_list(b, i < 6 ? 16 : 64);
    }
  }
  if (b.ue() > 12) return -1;  // log2_max_frame_num_minus4
  uint32_t poc_type = b.ue();
  if (poc_type == 0) {
    if (b.ue() > 12) {
      if (b.failed()) return -1;
      COM_DBG("process error(%d)\n", 1);
      return 1;
    }
  } else if (poc_type == 1) {
    b.u(1);
    b.se();
    b.se();
    uint32_t cycle = b.ue();
    if (b.failed()) return -1;
    if (cycle >= 256) {
      COM_DBG("process error(%d)\n", 2);
      return 2;
    }
    for (uint32_t i = 0; i < cycle && !b.failed(); ++i) b.se();
  } else if (poc_type > 2) {
    return -1;
  }
  b.ue();  // max_num_ref_frames
  b.u(1);  // gaps_in_frame_num_value_allowed_flag
  // ue() tops out at 0xFFFFFFFE, so adding 1 cannot wrap to 0.
  uint32_t width_mbs = b.ue() + 1;
  uint32_t height_units = b.ue() + 1;
  uint32_t frame_mbs_only = b.u(1);
  if (!frame_mbs_only) b.u(1);  // mb_adaptive_frame_field_flag
  b.u(1);                       // direct_8x8_inference_flag
  uint32_t crop[4] = {};
  if (b.u(1))
    for (uint32_t& c : crop) c = b.ue();
  if (b.u(1)) skip_vui(b);
  // The stop bit must be there too: an SPS cut anywhere is refused.
  if (b.u(1) != 1 || b.failed()) return -1;
  if (width_mbs > 1024 || height_units > 1024) return -1;

  // Planes coded separately are each treated like monochrome, so cropping then counts single
  // samples.
  uint32_t chroma_array_type = separate_planes ? 0 : chroma_format_idc;
  uint32_t sub_w = (chroma_array_type == 1 || chroma_array_type == 2) ? 2 : 1;
  uint32_t sub_h = chroma_array_type == 1 ? 2 : 1;
  uint32_t unit_x = chroma_array_type == 0 ? 1 : sub_w;
  // With 4:2:0 frames, 68 units give 68 * 16 = 1088 rows, and a bottom crop of 4 takes off 4 * 2 =
  // 8, leaving 1080. With field coding a unit covers twice the rows: 34 * 16 * 2 = 1088, and a
  // crop of 2 takes off 2 * 4 = 8.
  uint32_t unit_y = (chroma_array_type == 0 ? 1 : sub_h) * (2 - frame_mbs_only);
  uint64_t w = uint64_t{width_mbs} * 16;
  uint64_t h = uint64_t{height_units} * 16 * (2 - frame_mbs_only);
  // Summed in 64 bits, since two large crop offsets could wrap in 32 and slip past the check
  // below.
  uint64_t crop_w = (uint64_t{crop[0]} + crop[1]) * unit_x;
  uint64_t crop_h = (uint64_t{crop[2]} + crop[3]) * unit_y;
  if (crop_w >= w || crop_h >= h) return -1;
  COM_DBG("%s() : (profile_idc, level_idc) = (%d, %d)\n", __func__, static_cast<int>(profile_idc),
          static_cast<int>(level_idc));
  *width = static_cast<int>(w - crop_w);
  *height = static_cast<int>(h - crop_h);
  COM_DBG(" => (Width, Height) = (%d, %d) [%d x %d]\n", *width, *height, static_cast<int>(width_mbs),
          static_cast<int>(height_units));
  return 0;
}
