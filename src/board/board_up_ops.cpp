#include "board/board_up_ops.h"

#include "common/config_ops.h"
#include "common/debug_print.h"

namespace {

int is_gui_mode(int mon, int mode) { return CFG_UiOps()->DVR_IsGuiMode(mon, mode); }
void no_display_update(int, int) {}
void no_menus(uint32_t) {}
void no_message_box(int, const char*) {}
void no_exit(uint32_t type, int flags) {
  COM_DBG("exit routine not installed: (type, flags) = (0x%X, %d)\n", type, flags);
}
// Without the user records nobody is cleared for covert channels.
int not_authorized(int) { return 0; }

constexpr tBoardUpOps kDefaults = {is_gui_mode,    no_display_update, no_menus,
                                   no_message_box, no_exit,           not_authorized};
tBoardUpOps g_ops = kDefaults;

}  // namespace

tBoardUpOps* BOARD_UpOps() { return &g_ops; }
void BOARD_ResetUpOps() { g_ops = kDefaults; }
