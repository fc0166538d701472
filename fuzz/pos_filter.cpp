// A POS record through the printer command filter of every command set,
// then its amount. The first 72 bytes are the three manual sequences (the
// hexadecimal texts of the POS settings); the rest is the record, cut to
// the longest a record may be.
#include <cstring>
#include <string>

#include "common/config_layout.h"
#include "fuzz_support.h"
#include "serial/pos.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  FuzzInput in(data, size);
  uint8_t cfg[kCfgPosSize] = {};
  cfg[kPosSecManualMore] = in.U8() & 1;
  for (size_t off : {kPosSecManual1, kPosSecManual2, kPosSecManual3}) {
    const std::string seq = in.Take(kPosSecManualLen);
    memcpy(cfg + off, seq.data(), seq.size());
  }
  const std::string rec = in.Take(kPosRangeLimit - 1);
  for (int set = 0; set <= 9; ++set) {
    cfg[kPosSecCmdSet] = static_cast<uint8_t>(set);
    char text[kPosTextLen + 1] = {};
    memcpy(text, rec.data(), rec.size());
    int len = static_cast<int>(rec.size());
    POS_FilterPrinterCmd(cfg, text, &len);
    if (len < 0 || len > static_cast<int>(rec.size())) __builtin_trap();
    text[len] = 0;
    double v = 0;
    POS_GetValue(text, &v);
  }
  return 0;
}
