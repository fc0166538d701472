// Morvane keyboard frames off the RS-485 line: the first byte is the unit
// id, the second the main monitor's state (bits 0-1), the rest the line's
// bytes.
#include "keyboard_fuzz.h"
#include "serial/kb_morvane.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kbfuzz::Setup();
  FuzzInput in(data, size);
  tKeyboardCtx* ctx = Keyboard_Ctx();
  ctx->unit_id = in.U8();
  const uint8_t state = in.U8();
  DVR_GetStateDesc()->brand_id = kKeyboardMorvaneBrand;
  kbfuzz::Run(ctx, state, in.Rest(), Morvane_CheckFrame, Morvane_Decipher);
  Keyboard_ResetCtx();
  return 0;
}
