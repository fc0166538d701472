// Text records of played frames as they come off a disk (96 bytes each),
// handed to the playback overlay with GPS and the POS overlay switched on;
// the parser rows read the text they are given and return records with
// figures taken from the input.
#include <cstring>

#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/config_ops.h"
#include "common/state/state_desc.h"
#include "fuzz_support.h"
#include "ui/gps_text.h"

namespace {

const uint8_t* g_data;
size_t g_size;

int dispatch(tGPSInfo* info, void*, const char* text, int len) {
  const size_t n = strlen(text);  // the text must be terminated within its record
  if (static_cast<int>(n) != len) __builtin_trap();
  if (g_size >= sizeof(tGPSInfo)) memcpy(info, g_data, sizeof(tGPSInfo));
  return n % 2;
}
int check(int, int ch) { return ch % 3 == 0 ? 0 : 1; }
int draw(int, int, const char* text, int) { return static_cast<int>(strlen(text)); }
int reload(int) { return 1; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  if (size > 96 * 64) return 0;
  g_data = data, g_size = size;
  StateDesc* sd = DVR_GetStateDesc();
  sd->monbits_on = 0;
  sd->pos_cfg = nullptr;
  pCfg->raw[kCfgGpsEnable] = 1;
  pCfg->raw[kCfgPos + 1] = 0x02;
  pCfg->raw[kCfgLanguage] = size > 0 ? data[0] : 0;
  pCfg->raw[kCfgSpeedUnit] = size > 1 ? data[1] : 0;
  UI_SerialOps()->GPS_DispatchSentence = dispatch;
  UI_SerialOps()->POS_chk_routine = check;
  UI_SerialOps()->POS_DrawOSD = draw;
  CFG_SerialOps()->POS_SetReloadFlag = reload;
  for (size_t off = 0; off + kTextRecSize <= size; off += kTextRecSize) {
    uint8_t rec[kTextRecSize];
    memcpy(rec, data + off, kTextRecSize);
    rec[kTextRecKind] &= 1;  // GPS or POS
    DVR_PbTextRecordCallback(rec);
  }
  // The lines of a record full of wild figures.
  if (size >= sizeof(tGPSInfo)) {
    tGPSInfo info;
    memcpy(&info, data, sizeof info);
    DVR_ShowGpsText(&info, nullptr, 11);
  }
  UI_ResetSerialOps();
  CFG_ResetSerialOps();
  return 0;
}
