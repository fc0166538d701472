/*
 * Copies a JPEG while making one small repair. One function walks the header segments to the start
 * of the scan, then probes for restart markers and copies the stretches between them without their
 * 0xFF fill; the other copies everything and patches two height bytes. Neither keeps state between
 * calls.
 */
#include "web/jpeg_fix.h"

#include <cstdio>
#include <cstring>

namespace {

// The header is searched for its end only this far.
constexpr int kHeaderScan = 1024;
constexpr uint8_t kSof0 = 0xC0, kSos = 0xDA, kRst0 = 0xD0, kRst7 = 0xD7;

int unchanged(uint8_t* out, const uint8_t* in, int len) {
  if (!out || !in || len <= 0) return 0;
  memcpy(out, in, static_cast<size_t>(len));
  return len;
}

int be16(const uint8_t* p) { return p[0] << 8 | p[1]; }

bool is_rst(uint8_t m) { return m >= kRst0 && m <= kRst7; }

}  // namespace

// Output never overtakes input: o counts bytes written, from marks the next input byte to copy,
// and fill is skipped by moving from ahead of o.
int spi_jpeg_fix(uint8_t* out, const uint8_t* in, int len) {
  if (!out || !in || len < 4) return unchanged(out, in, len);
  int height = 288;
  int expected = 288 / 16 - 1;
  int start = -1;    // where the scan for restart markers begins
  int from = 0;      // the next byte to copy
  int o = 0;         // output length
  int off = 2;
  while (start < 0) {
    if (off >= kHeaderScan || off + 4 > len || in[off] != 0xFF) return unchanged(out, in, len);
    const uint8_t m = in[off + 1];
    if (m == kSos) return unchanged(out, in, len);
    if (m == 0xFF) {
      // Fill up to the first scan marker: its last 0xFF makes the marker.
      memcpy(out, in, static_cast<size_t>(off));
      o = off;
      int j = off;
      while (j < len && in[j] == 0xFF) ++j;
      from = j - 1;
      start = j;
      break;
    }
    if (m == kRst0) {
      start = off;
      break;
    }
    if (m == kSof0) {
      if (off + 7 > len) return unchanged(out, in, len);
      height = be16(in + off + 5);
      expected = height / 16 - 1;
    }
    off += 2 + be16(in + off + 2);
  }
  // Each picture line takes about step bytes of scan data.
  if (height < 16) return unchanged(out, in, len);
  // The estimate skips most scan bytes. It lands on offsets that leave 2 modulo 4: start 623 and
  // step 100 give 720 - 2 = 718.
  const int step = (len - start) / height;
  int cand = ((start + step) & ~3) - 2;
  while (expected > 0) {
    int p = cand > from ? cand : from + 1;
    // Keep the grid of the probes.
    while ((p - cand) % 4) ++p;
    for (; p + 1 < len; p += 4)
      if (in[p] == 0xFF && is_rst(in[p + 1])) break;
    if (p + 1 >= len) break;
    int q = p;
    while (q > from && in[q - 1] == 0xFF) --q;
    memcpy(out + o, in + from, static_cast<size_t>(q - from));
    o += q - from;
    // The marker itself is not copied yet; it leads the next stretch, or the tail copied after the
    // loop.
    from = p;
    cand = ((p + step) & ~3) - 2 + 4;
    --expected;
  }
  if (expected > 0) printf("[%s() %d] Warning: FFDx markers not removed clearly from SPI's JPEG!\n", __func__, __LINE__);
  memcpy(out + o, in + from, static_cast<size_t>(len - from));
  return o + len - from;
}

int jpeg_sof0_half_height(uint8_t* out, const uint8_t* in, int len) {
  const int n = unchanged(out, in, len);
  if (!out || !in) return n;
  for (int off = 2; off < kHeaderScan && off + 4 <= len && in[off] == 0xFF;) {
    const uint8_t m = in[off + 1];
    if (m == kSos) break;
    if (m == kSof0) {
      if (off + 7 > len) break;
      const int height = be16(in + off + 5);
      // Height 576 (bytes 02 40) becomes 288 (01 20). The patch goes to out, after the copy, so in
      // stays as it was.
      if (height >= 480) {
        out[off + 5] = static_cast<uint8_t>((height / 2) >> 8);
        out[off + 6] = static_cast<uint8_t>(height / 2);
      }
      break;
    }
    off += 2 + be16(in + off + 2);
  }
  return n;
}
