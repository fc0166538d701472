/*
 * Turns key presses during playback into an export request. The marks and their mode live in the
 * export module and are reached through its table of calls; nothing is kept here. A first press
 * stores time A, a second stores time B, stops the picture and builds the request. The answer then
 * decides which box is shown and which state the monitor enters, with the state to come back to
 * saved as the previous one.
 */
#include "ui/qexport.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "board/fpga.h"
#include "board/fpga_display.h"
#include "common/debug_print.h"
#include "common/state/state_desc.h"
#include "core/buzzer.h"
#include "core/playback.h"
#include "store/frame_desc.h"
#include "ui/ch_info.h"
#include "ui/export_ops.h"
#include "ui/msg_box.h"
#include "ui/osd_text.h"
#include "ui/pb_cmd_ops.h"
#include "ui/play_keys.h"
#include "ui/state_table.h"

namespace {

constexpr uint32_t kLastPre2000 = 946684799;
constexpr int kMsgNoDevice = 79;
constexpr int kMsgSizeZero = 48;
constexpr int kMsgTooLarge = 47;
constexpr int kMsgAssignSlot = 187;

constexpr const char* kResultTexts[8] = {
    "Export ok",
    "Please try another disc/device!",
    "No available disk space for export!",
    "Unsupported signature type!",
    "Cannot generate files correctlly!",
    "Cannot remove temporary files!",
    "Unknown error!",
    "Signature fail!",
};

void show_msg(int mon, StateDesc* sd, int buttons, const char* text) {
  OsdShowMessageBox(mon, 1, 2, buttons, 0, "%s", text);
  (void)sd;
}

}  // namespace

const char* QE_ResultText(int r) { return r >= 0 && r < 8 ? kResultTexts[r] : kResultTexts[6]; }

int QE_Mode(int mon) { return UI_ExportOps()->FastBurn_Set_Mode(mon, kFbModeGet, 0); }

bool QE_HasEvent() {
  int32_t row[6];
  return UI_ExportOps()->FastBurn_Get_Event_Info(row) > 0;
}

void QE_RemoveLastMark(int mon) {
  tUiExportOps* x = UI_ExportOps();
  const int mode = QE_Mode(mon);
  // Mode 2 clears mark B and mode 1 mark A, each followed by one step down. The mode is read once
  // before, so a single call never removes both marks.
  if (mode > 0 && !QE_HasEvent()) {
    if (mode == 2) x->FastBurn_Set_TimeB_Info(nullptr, 1);
    if (mode == 1) x->FastBurn_Set_TimeA_Info(nullptr, 1);
    x->FastBurn_Set_Mode(mon, kFbModeDec, 0);
  } else {
    x->FastBurn_Set_Mode(mon, kFbModeSet, 0);
  }
}

// pos must have room for a whole sram_struct. If all reads give an early time, the last one is
// returned as it is, so the result may still be an early time.
uint32_t QE_ReadPosition(void* pos) {
  sram_struct* p = static_cast<sram_struct*>(pos);
  for (int i = 0; i < kQePositionReads; ++i) {
    DVR_GetPbPosition(p);
    if (p->rec_time_t > kLastPre2000) break;
  }
  return p->rec_time_t;
}

int QE_ShowRequestResult(int mon, StateDesc* sd, int r, const StateRoutine* back, bool archive) {
  tUiExportOps* x = UI_ExportOps();
  MonDesc& m = sd->mon[mon];
  // The request was accepted: the confirmation state takes over and the export details are drawn.
  if (r >= 0) {
    m.prev_state = back;
    m.cur_state = &StateFunc_Fastburn_Enter_Esc;
    x->FastBurn_OSD_Display_Export_Info(x->FastBurn_Get_tExpInfo(), mon, sd);
    return kStateBoxShown;
  }
  if (r == -1) {
    std::string text = UI_Msg(sd, kMsgNoDevice);
    // Playback on these brands adds a second message, which is itself the format for the two "N"
    // arguments and is cut at 255 characters.
    if (!archive && (sd->brand_id == 2 || sd->brand_id == 7)) {
      char more[256];
      snprintf(more, sizeof(more), UI_Msg(sd, kMsgAssignSlot), "N", "N");
      text += more;
    }
    show_msg(mon, sd, 0x1010000, text.c_str());
    m.prev_state = back;
    m.cur_state = &StateFunc_Retry_Enter_Esc;
    return -1;
  }
  // An answer below -4 has no text: no box is drawn and the marks stay, but the monitor still goes
  // to the any-key state.
  const char* text = r == -2 ? UI_Msg(sd, kMsgSizeZero) : r == -3 ? UI_Msg(sd, kMsgTooLarge) : r == -4 ? QE_ResultText(2) : nullptr;
  if (text) show_msg(mon, sd, 0x10, text);
  m.prev_state = back;
  m.cur_state = &StateFunc_AnyKeyReturn;
  // Outside the archive a refused request gives up its last mark, so the next press can set it
  // again.
  if (!archive && text) QE_RemoveLastMark(mon);
  return -1;
}

// Mode 0 without an event only stores A. Mode 1 stores B and goes on to the request; an event goes
// on from mode 0 or 1 without a new mark. Any other mode changes nothing after the key beep.
int QE_Mark(int mon, StateDesc* sd, bool paused) {
  tUiExportOps* x = UI_ExportOps();
  MonDesc& m = sd->mon[mon];
  const int mode = QE_Mode(mon);
  const bool event = QE_HasEvent();
  sram_struct pos{};
  DVR_KeyBeep();
  if (mode == 0 && !event) {
    QE_ReadPosition(&pos);
    x->FastBurn_Set_TimeA_Info(&pos, 0);
    x->FastBurn_Set_Mode(mon, kFbModeSet, 1);
    return -1;
  }
  if (mode == 1) {
    if (!event) {
      QE_ReadPosition(&pos);
      x->FastBurn_Set_TimeB_Info(&pos, 0);
    } else {
      // With an event set, a mark A taken earlier is dropped.
      x->FastBurn_Set_TimeA_Info(nullptr, 1);
    }
  } else if (mode != 0) {
    return -1;
  }
  x->FastBurn_Set_Mode(mon, kFbModeSet, 2);

  // The request is built on a still picture.
  OsdClearChInfo(mon, sd);
  m.redraw = 0;
  if (!paused) {
    // The display and LED are frozen only if the pause command returned 0.
    if (UI_PbCmdOps()->Playback_IssueCommand(__func__, kPbCmdPause, 1000, 0, nullptr, 0) == 0) {
      fpga_set_disp_freeze(mon, 1);
      fpga_set_led_freeze(mon, 1);
    }
  } else {
    SetMonPalette(mon, sd, m.palette);
    fpga_set_led_freeze(mon, 1);
  }
  // The way back is the pause state even when the key came during playing.
  const int r = x->FastBurn_Set_tExpInfo(mon, sd, 0);
  COM_DBG("[%s() %d] Set FastBurn tExport --> %d\n", __func__, __LINE__, r);
  return QE_ShowRequestResult(mon, sd, r, &StateFunc_PbPause, false);
}
