/*
 * Reads picture sizes, and for MPEG-4 the frame rate, from raw header bytes. The JPEG routine uses
 * fixed offsets, while the MPEG-4 one walks variable bit fields through BoundedBits, whose failure
 * flag sticks so that it can be tested after a run of reads.
 */
#include "common/media_header.h"

#include <cstdint>

#include "common/byte_codec.h"
#include "common/debug_print.h"

namespace {

// COM_GetBits with a bound: reading past the end sets failed and gives 0.
struct BoundedBits {
  const uint8_t* p;
  const uint8_t* end;
  int left = 8;
  bool failed = false;

  uint32_t get(int n) {
    // Counts the unread bits of the current byte plus 8 for each byte after it: 2 bytes with left
    // at 3 give 11. The end > p test keeps the subtraction from wrapping.
    size_t avail = end > p ? static_cast<size_t>(end - p - 1) * 8 + static_cast<size_t>(left) : 0;
    if (failed || static_cast<size_t>(n) > avail) {
      failed = true;
      return 0;
    }
    return COM_GetBits(&p, &left, n);
  }
};

// Width of v in binary, at least 1: 29 gives 5, 0 gives 1.
int bits_for(uint32_t v) {
  int n = 0;
  while (v) {
    ++n;
    v >>= 1;
  }
  return n < 1 ? 1 : n;
}

}  // namespace

int COM_ParseJpegSOF(const unsigned char* seg, int* width, int* height, size_t len) {
  // Eight bytes reach the last one read, seg[7].
  if (!seg || !width || !height || len < 8) return -1;
  if (seg[1] != 0x00 || seg[2] != 0x11) return -1;  // 17: three components
  *height = seg[4] << 8 | seg[5];
  *width = seg[6] << 8 | seg[7];
  return *width > 0 && *height > 0 ? 0 : -1;
}

int COM_ProcMPEG4VOL(const unsigned char* vol, int* width, int* height, int* fps_x100, size_t len) {
  if (!vol || !width || !height) return -1;
  BoundedBits b{vol, vol + len};
  b.get(1);  // random_accessible_vol
  b.get(8);  // video_object_type_indication
  uint32_t verid = 1;
  uint32_t v = b.get(1);
  COM_DBG("is_object_layer_identifier = 0x%X\n", v);
  if (v) {
    verid = b.get(4);
    b.get(3);  // priority
  }
  v = b.get(4);
  COM_DBG("aspect_ratio_info = 0x%X\n", v);
  if (v == 15) b.get(16);  // par_width, par_height
  v = b.get(1);
  COM_DBG("vol_control_parameters = 0x%X\n", v);
  if (v) {
    b.get(2);  // chroma_format
    b.get(1);  // low_delay
    if (b.get(1)) {
      // Fields read only to move past them; their widths must add up to 79 bits or everything
      // after is misread.
      static const int kVbv[] = {15, 1, 15, 1, 15, 1, 3, 11, 1, 15, 1};
      for (int n : kVbv) b.get(n);
    }
  }
  uint32_t shape = b.get(2);
  COM_DBG("video_object_layer_shape = 0x%X\n", shape);
  if (shape == 3 && verid != 1) b.get(4);
  b.get(1);  // marker
  uint32_t resolution = b.get(16);
  b.get(1);  // marker
  uint32_t increment = 0;
  bool fixed = b.get(1) != 0;
  // The field's width depends on the resolution: 30000 gives 29999, hence 15 bits. An increment of
  // 1001 then yields 2997, or 29.97 frames per second.
  if (fixed) increment = b.get(bits_for(resolution ? resolution - 1 : 0));
  if (shape == 2 || b.failed) return -1;
  int w = 0, h = 0;
  if (shape == 0) {
    b.get(1);
    w = static_cast<int>(b.get(13));
    b.get(1);
    h = static_cast<int>(b.get(13));
    b.get(1);
  }
  int interlaced = static_cast<int>(b.get(1));
  if (b.failed) return -1;
  COM_DBG("(width, height, interlaced) = (%d, %d, %d)\n", w, h, interlaced);
  if (interlaced) {
    w /= 2;
    h /= 2;
  }
  if (w == 0 || h == 0) return -1;
  *width = w;
  *height = h;
  if (fixed && fps_x100) {
    if (increment == 0) return -1;  // a zero tick has no rate
    *fps_x100 = static_cast<int>(uint64_t{resolution} * 100 / increment);
  }
  return 0;
}
