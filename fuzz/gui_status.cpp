// The front end's side of the shared status and clock blocks: it writes the
// hand-shake byte of either segment whenever it likes, and the recorder
// copies its status out, or the clock text, when it sees the byte changed.
// The input is steps of an op byte and its operands; the clock settings and
// the times shown come from it too, so the clock text is made from any time
// in any format and zone.
#include <cstdlib>
#include <cstring>

#include "common/clock.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "fuzz_support.h"
#include "ui/gui_shm.h"

namespace {

uint32_t u32(FuzzInput& in) { return in.U16() | (uint32_t{in.U16()} << 16); }

// The recorder's own status and clock as at start-up: the input sets them.
void reset() {
  CLK_FakeEnable({1600000000, 0});
  for (int n = 0; n < 8; ++n) DVR_ClearGuiStatusIndicator(n);
  for (int ch = 0; ch < 32; ++ch) DVR_SetGuiStatusChEvent(ch, 0);
  const uint8_t area[72] = {};
  DVR_SetGuiStatusMotionArea(area);
  DVR_SetGuiStatusMotionLevel(0);
  DVR_SetGuiStatusPercent(0);
  DVR_SetPbClockState(0);
  const tPbTimeInfo none{};
  DVR_SetPbTimeInfo(&none);
  for (size_t at : {kCfgDstFlags, kCfgDateTime, kCfgDstStartRule, kCfgDstEndRule}) wr_be32(pCfg->raw, at, 0);
  pCfg->raw[kCfgTimeZoneIndex] = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  FUZZ_Root();
  reset();
  static uint8_t status[kGuiStatusShmSize];
  GuiClockBlock clock;
  memset(status, 0, sizeof status);
  memset(&clock, 0, sizeof clock);
  GuiClockStep step;
  FuzzInput in(data, size);
  for (int steps = 0; in.Left() && steps < 256; ++steps) {
    switch (in.U8() % 7) {
      case 0: {  // the front end took (or not) the status copy
        const uint8_t byte = in.U8();
        status[0] = byte;
        GUI_StatusPeriod(status);
        const GuiStatusBlock now = DVR_GetGuiStatus();
        if (byte != kGuiCopyWaiting && (status[0] != kGuiCopyWaiting ||
                                        memcmp(status + kGuiStatusShmOffset, &now, sizeof now) != 0))
          abort();
        break;
      }
      case 1:  // the same for the clock
        clock.handshake = in.U8();
        GUI_ClockPeriod(&step, &clock);
        if (clock.text[sizeof clock.text - 1] != 0) abort();
        break;
      case 2:
        DVR_SetPbClockState(static_cast<int8_t>(in.U8()));
        break;
      case 3: {
        tPbTimeInfo t{};
        t.mon = in.U8();
        t.time = u32(in);
        t.play = in.U8();
        t.dst = in.U8();
        DVR_SetPbTimeInfo(&t);
        break;
      }
      case 4:  // the display, daylight-saving and zone settings
        pCfg->raw[kCfgDstFlags + 1] = in.U8();
        wr_be32(pCfg->raw, kCfgDateTime, u32(in));
        wr_be32(pCfg->raw, kCfgDstStartRule, u32(in));
        wr_be32(pCfg->raw, kCfgDstEndRule, u32(in));
        pCfg->raw[kCfgTimeZoneIndex] = in.U8();
        break;
      case 5: {
        const int8_t n = static_cast<int8_t>(in.U8()), bit = static_cast<int8_t>(in.U8());
        DVR_SetGuiStatusIndicator(n, bit);
        DVR_SetGuiStatusChEvent(n, u32(in));
        DVR_SetGuiStatusPercent(static_cast<int32_t>(u32(in)));
        DVR_SetGuiStatusMotionLevel(u32(in));
        break;
      }
      default:  // time passes
        CLK_FakeAdvance(int64_t{in.U16()} * 1'000'000'000);
        break;
    }
  }
  return 0;
}
