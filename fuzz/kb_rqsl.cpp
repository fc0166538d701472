// RQSL keyboard frames off the RS-485 line: the first byte is the unit id,
// the second the brand (4 and 6 have commands of their own) and the main
// monitor's state (bits 6-7), the rest the line's bytes.
#include "keyboard_fuzz.h"
#include "serial/alarm_hub.h"
#include "serial/kb_rqsl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kbfuzz::Setup();
  FuzzInput in(data, size);
  tKeyboardCtx* ctx = Keyboard_Ctx();
  ctx->unit_id = in.U8();
  const uint8_t mode = in.U8();
  const uint8_t brands[] = {0, 4, 6, 2};
  DVR_GetStateDesc()->brand_id = brands[mode & 3];
  kbfuzz::Run(ctx, static_cast<uint8_t>(mode >> 6), in.Rest(), RQSL_CheckFrame, RQSL_Decipher);
  Keyboard_ResetCtx();
  AlarmHub_Reset();
  return 0;
}
