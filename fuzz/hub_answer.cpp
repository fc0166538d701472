// The alarm hub's answers as the recorder reads them: RQSL frames from the
// hub with the input and output commands. The first byte is the unit id
// (the hub's address too), then triples {command bit: 0xA1 or 0xA2, group
// byte, bits byte}, each put on the line as one checked frame, with every
// fourth triple's check byte spoiled.
#include "keyboard_fuzz.h"
#include "serial/alarm_hub.h"
#include "serial/kb_rqsl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kbfuzz::Setup();
  FuzzInput in(data, size);
  tKeyboardCtx* ctx = Keyboard_Ctx();
  const uint8_t unit = in.U8();
  ctx->unit_id = unit;
  pCfg->raw[kCfgRemoteId] = unit;
  DVR_GetStateDesc()->brand_id = 0;
  std::string line;
  for (int i = 0; in.Left() > 0; ++i) {
    const uint8_t kind = in.U8();
    uint8_t f[6] = {unit, unit, static_cast<uint8_t>(kind & 1 ? 0xA2 : 0xA1), in.U8(), in.U8(), 0};
    f[5] = RQSL_Checksum(f, 5);
    if (i % 4 == 3) f[5] ^= kind;
    line.append(reinterpret_cast<char*>(f), sizeof f);
  }
  kbfuzz::Run(ctx, 0, line, RQSL_CheckFrame, RQSL_Decipher);
  Keyboard_ResetCtx();
  AlarmHub_Reset();
  return 0;
}
