#include "ui/ui_install.h"

#include "board/board_up_ops.h"
#include "common/config_ops.h"
#include "core/menu_ops.h"
#include "ui/gui_shm.h"
#include "core/ui_ops.h"
#include "ui/menu_adjust.h"
#include "ui/menu_tree.h"
#include "ui/time_text.h"

namespace {

// The record road hands a 48-byte buffer and wants the text only.
int time_string_row(char* out, time_t t, int kind) { return DVR_GetTimeString(kind, out, 48, &t); }

}  // namespace

void UI_InstallOps() {
  CORE_UiOps()->DVR_GetTimeString = time_string_row;
  CORE_UiOps()->AdjustMenuByModel = AdjustMenuByModel;
  CORE_UiOps()->DVR_SetChannelMenuMasks = DVR_SetChannelMenuMasks;
  CFG_UiOps()->GetOptPalette = GetOptPalette;
  BOARD_UpOps()->DVR_SetPbClockState = DVR_SetPbClockState;
}
