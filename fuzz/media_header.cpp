// JPEG and MPEG-4 part 2 frames as cameras send them: the SOF0 segment and
// the VOL header found in the frame, then each reader on the bytes alone.
#include <cstring>

#include "common/media_header.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  int w = 0, h = 0, fps = 0;
  for (size_t i = 0; i + 1 < size; ++i) {
    // SOF0: the segment starts at the marker code after its 0xFF.
    if (data[i] == 0xFF && data[i + 1] == 0xC0) COM_ParseJpegSOF(data + i + 1, &w, &h, size - i - 1);
    // VOL: 00 00 01 2x, the header after the start code.
    if (i + 3 < size && data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && (data[i + 3] & 0xF0) == 0x20)
      COM_ProcMPEG4VOL(data + i + 4, &w, &h, &fps, size - i - 4);
  }
  COM_ParseJpegSOF(data, &w, &h, size);
  COM_ProcMPEG4VOL(data, &w, &h, &fps, size);
  return 0;
}
