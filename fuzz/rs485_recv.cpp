// Bytes off the RS-485 line through the raw ring, the frame check and the
// incoming slots, as the port's receive threads move them. The first byte
// picks the frame check: even, fixed 6-byte frames that start with 0xA5;
// odd, a length byte after 0xA5 (so results longer than a slot or than
// the bytes held come up). Then pieces: a byte (bits 0-5: length; bit 6:
// no frame cutting after this read, so the raw ring can fill; bit 7: hand
// every queued frame to the handler afterwards) and the bytes read.
#include <cstring>

#include "fuzz_support.h"
#include "serial/rs485.h"

namespace {

int fixed6(const uint8_t* buf, int count, int* slot) {
  if (buf[0] != 0xA5) return -1;
  if (count < 6) return 0;
  *slot = 0;
  return 6;
}

int sized(const uint8_t* buf, int count, int* slot) {
  if (buf[0] != 0xA5) return -1;
  if (count < 2) return 0;
  const int n = buf[1];
  if (n < 2) return -1;
  if (count < n && count < 64) return 0;
  *slot = n & 1;
  return n;
}

int handle(int, uint8_t* frame) {
  volatile uint8_t sum = 0;
  for (int i = 0; i < 33; ++i) sum = static_cast<uint8_t>(sum + frame[i]);
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  FuzzInput in(data, size);
  COM2_ResetRings();
  COM2_KeyboardOps()->Keyboard_CheckFrame = in.U8() & 1 ? sized : fixed6;
  COM2_KeyboardOps()->Keyboard_HandleCmd = handle;
  while (in.Left() > 0) {
    const uint8_t head = in.U8();
    const std::string piece = in.Take(head & 0x3F);
    COM2_RawAppend(reinterpret_cast<const uint8_t*>(piece.data()), static_cast<int>(piece.size()));
    // Every pass consumes at least a byte or stops.
    if (!(head & 0x40))
      for (int pass = 0; pass < 600 && COM2_ProcessRawPass() > 0; ++pass) {
      }
    if (head & 0x80)
      while (COM2_DispatchNext() > 0) {
      }
  }
  char text[kCom2IncomeText];
  for (int i = 0; i < kCom2Slots; ++i) COM2_Get_Income_Buffer(i, text);
  COM2_ResetKeyboardOps();
  return 0;
}
