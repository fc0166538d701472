// What the keyboard targets share: bytes off the RS-485 line cut into
// frames by a protocol's frame check exactly as the port's cutter does (a
// refused byte goes, a begun frame waits for more), each whole frame handed
// to the handler in a zeroed 33-byte buffer. Keys, answers and the layers
// below go nowhere, and the key release's sleep runs on a pinned clock.
#pragma once

#include <cstring>

#include "common/clock.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/state/state_desc.h"
#include "fuzz_support.h"
#include "serial/dome_repeat.h"
#include "serial/keyboard.h"
#include "ui/state_table.h"

namespace kbfuzz {

inline int drop_frame(tDomeFrame*) { return 1; }

// Once per process: the silent layers below, the pinned clock, the target.
inline void Setup() {
  static bool done = false;
  if (done) return;
  done = true;
  FUZZ_Quiet();
  CLK_FakeEnable({1700000000, 0});
  CLK_FakeAutoAdvance(true);
  tDomeCmdPath p{};
  p.type = kDomePathRaw;
  p.raw = drop_frame;
  Dome_Repeat_Cmd_Reg_Path(p);
  tKeyboardDownOps* d = Keyboard_DownOps();
  d->DVR_PutKeymap = [](StateDesc*, Keymap) { return 0; };
  d->SetPendingSplitPage = [](int) {};
  d->RS485Cmd_to_RedrawDisp = [](StateDesc*) { return 0; };
  d->StateFunc_Call_Background = [](int, StateDesc*) -> int32_t { return 1; };
  d->StateFunc_Direct_Goto = [](const struct tm*, int, StateDesc*) -> int32_t { return 0; };
  d->DVR_SetExtAlarmIn = [](int, uint32_t) { return 0; };
  d->CFG_SaveCurrentConfig = [](tDVRConfig*) { return 0; };
  d->system_log_add = [](uint32_t, uint32_t) { return 0; };
  d->DVR_RecHeartbeat = [](int) { return 0; };
  d->DVR_QueryDiskStatus = [] { return 0; };
  d->get_total_harddisk_info = [](uint64_t* t, uint64_t* f) { return *t = *f = 1ull << 40, 1; };
  d->DVR_GetRecStateMask = [] { return 0u; };
  StateDesc* sd = DVR_GetStateDesc();
  sd->pCfg = pCfg;
  sd->total_chnr = 16;
  for (int k = 1; k <= 16; ++k) sd->chkey_mask[k - 1] = KM_ChannelMask(k);
}

// The line's bytes through the check and the handler of one protocol.
// state: bits 0-1 the main monitor's state (live, dome, menu, none).
template <typename Check, typename Handle>
void Run(tKeyboardCtx* ctx, uint8_t state, const std::string& line, Check check, Handle handle) {
  const StateRoutine* states[] = {&StateFunc_Live, &StateFunc_Dome, &StateFunc_Menu, nullptr};
  StateDesc* sd = DVR_GetStateDesc();
  sd->cur_mon = 0;
  sd->mon[0].cur_state = states[state & 3];
  ctx->target = sd;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(line.data());
  int left = static_cast<int>(line.size());
  while (left > 0) {
    const int n = check(ctx, p, left);
    if (n == 0) break;
    if (n < 0) {
      ++p;
      --left;
      continue;
    }
    if (n > left || n > kKeyboardFrameMax) __builtin_trap();  // a check may only claim what it holds
    uint8_t frame[kKeyboardFrameMax] = {};
    memcpy(frame, p, static_cast<size_t>(n));
    handle(ctx, frame);
    p += n;
    left -= n;
  }
}

}  // namespace kbfuzz
