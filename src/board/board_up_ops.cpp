#include "board/board_up_ops.h"

namespace {

int no_watchdog(int, int) { return 0; }

const char* english_text(int id) {
  switch (id) {
    case kMsgUpgradeOk:
      return "Upgrade ok\nSystem rebooting";
    case kMsgUbootBusy:
      return "Upgrade bootloader in progress!\nDo not power off or reboot\nthe system!\nPlease stand by";
    default:
      return "";
  }
}

int no_box(int, int, int, int, int, const char*) { return 0; }

constexpr tBoardUpOps kDefaults = {no_watchdog, english_text, no_box};
tBoardUpOps g_ops = kDefaults;

}  // namespace

tBoardUpOps* BOARD_UpOps() { return &g_ops; }
void BOARD_ResetUpOps() { g_ops = kDefaults; }
