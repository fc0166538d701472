// The on-screen display's rows in the tables of the layers below: record
// status, channel information, state texts, status indicators, the GPS and
// POS text records of playback and the board's motion values.
#include "board/board_up_ops.h"
#include "common/state/state_desc.h"
#include "core/alarm_ops.h"
#include "core/osd_redraw.h"
#include "core/pb_ops.h"
#include "core/ui_ops.h"
#include "ui/ch_info.h"
#include "ui/gps_text.h"
#include "ui/gui_shm.h"
#include "ui/menu_draw.h"
#include "ui/rec_status.h"
#include "ui/ui_install.h"

namespace {

// The core's calls carry a colour and a flag after the bit; the block
// keeps only the bit.
int status_icon_row(int mon, int word, int bit, int, int) { return SetGuiStatusIcon(mon, word, bit); }
int clear_icon_row(int word) { return ClearGuiStatusIcon(0, word); }

int clear_ch_info_row(int mon) { return OsdClearChInfo(mon, DVR_GetStateDesc()); }
int ch_list_row(int mon, const uint8_t* list) { return OsdShowChInfo(mon, DVR_GetStateDesc(), list); }
// The core redraws the current monitor's menu and the factory test's I/O page.
int redraw_menu_row(int mon) { return OsdRedrawMenu(mon, DVR_GetStateDesc()); }
int ext_io_page_row() { return OsdShowTestMenu_ExtIOStatus(DVR_GetStateDesc()); }
void status_icons_sd_row(StateDesc* sd) { OsdUpdateStatusIcons(sd); }

// The board event thread's motion values: writers of the status block hold
// its lock, so the 100-ms copy never takes a half-written block.
int motion_level_row(int, int value) {
  DVR_LockGuiStatus();
  const int rc = DVR_SetGuiStatusMotionLevel(static_cast<uint32_t>(value));
  DVR_UnlockGuiStatus();
  return rc;
}
int motion_area_row(int, const uint32_t* state18) {
  if (!state18) return -1;
  DVR_LockGuiStatus();
  const int rc = DVR_SetGuiStatusMotionArea(reinterpret_cast<const uint8_t*>(state18));
  DVR_UnlockGuiStatus();
  return rc;
}

}  // namespace

void UI_InstallOsdOps() {
  CORE_UiOps()->OsdShowRecStatus = OsdShowRecStatus;
  CORE_UiOps()->OsdUpdateStatusIcons = status_icons_sd_row;
  CORE_PbUiOps()->OsdClearChInfo = clear_ch_info_row;
  CORE_PbUiOps()->DVR_PbTextRecordCallback = DVR_PbTextRecordCallback;
  CORE_UiOps()->OsdShowChInfo = ch_list_row;
  OSDR_Ops()->OsdRedrawMenu = redraw_menu_row;
  CORE_AlarmUiOps()->OsdShowTestMenu_ExtIOStatus = ext_io_page_row;
  CORE_UiOps()->SetGuiStatusIcon = status_icon_row;
  CORE_UiOps()->OsdClearStatusSlot = OsdClearStatusSlot;
  CORE_AlarmUiOps()->ClearGuiStatusIcon = clear_icon_row;
  BOARD_UpOps()->DVR_SetGuiStatusChValue = motion_level_row;
  BOARD_UpOps()->DVR_SetGuiStatusLayout = motion_area_row;
}
