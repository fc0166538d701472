// An H.264 Annex B stream as a camera or the encoders hand it over: the
// NAL and SEI search, and the SPS and slice header readers on every unit.
#include "common/h264_parse.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  if (size > (1u << 20)) return 0;
  const int count = static_cast<int>(size);
  int type = 0, size_out = 0;
  COM_FindH264SEI(data, count, &type, &size_out);
  int pos = 0;
  while (pos < count) {
    int nal = -1;
    int off = COM_FindH264NAL(data + pos, count - pos, &nal);
    if (off < 0) break;
    // The unit's header byte follows the 4-byte start code.
    const int hdr = pos + off + 4;
    if (hdr >= count) break;
    const uint8_t* body = data + hdr + 1;
    const size_t left = static_cast<size_t>(count - hdr - 1);
    if (nal == 7) {
      int w = 0, h = 0, unused = 0, profile = 0;
      COM_ProcH264SPS(body, &w, &h, &unused, &profile, left);
    } else if (nal == 1 || nal == 5) {
      COM_GetH264SliceType(body, left);
    }
    pos = hdr;
  }
  // The readers also take a unit given alone, without its start code.
  int w = 0, h = 0, unused = 0, profile = 0;
  COM_ProcH264SPS(data, &w, &h, &unused, &profile, size);
  COM_GetH264SliceType(data, size);
  return 0;
}
