// Bytes off the POS serial line, as the receive thread reads them. The
// first byte picks the parser (protocol 1 Reg-com, 3 QV frames, else plain
// lines); the rest comes in reads whose lengths are the next bytes. Every
// record pushed is then taken through the text thread's steps.
#include <string>

#include "common/config_layout.h"
#include "fuzz_support.h"
#include "serial/pos.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  FuzzInput in(data, size);
  const int protocol = in.U8() & 3;
  static POS_TEXT_RING ring;
  static const bool ready = (POS_InitRing(&ring), true);
  (void)ready;
  POS_ClearRing(&ring);
  tPosParser p;
  POS_ParserReset(&p, protocol);
  while (in.Left()) {
    const std::string read = in.Take(in.U8() + 1);
    const auto* bytes = reinterpret_cast<const uint8_t*>(read.data());
    const int n = static_cast<int>(read.size());
    if (protocol == 1) POS_ParseRegCom(&p, &ring, bytes, n);
    else if (protocol == 3) POS_ParseQVRawData(&p, &ring, bytes, n);
    else POS_ParseLine(&p, &ring, bytes, n);
  }
  uint8_t cfg[kCfgPosSize] = {};
  cfg[kPosSecCmdSet] = 2;
  char text[kPosTextLen + 1];
  int len = 0;
  while (POS_PopText(&ring, text, 0, &len) == 0) {
    if (len < 0 || len > kPosTextLen) __builtin_trap();
    POS_FilterPrinterCmd(cfg, text, &len);
    text[len] = 0;
    double v = 0;
    POS_GetValue(text, &v);
  }
  return 0;
}
