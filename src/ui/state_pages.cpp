// The shared screens of the state routines (dome hint, event-log page) and
// the small requests they leave for each other.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/state/state_desc.h"
#include "common/syslog_text.h"
#include "common/system_log.h"
#include "core/config_accessors.h"
#include "ui/gui_presence.h"
#include "ui/ipc_link.h"
#include "ui/msg_box.h"
#include "ui/state_ops.h"

namespace {

// Index into each language's MsgTable row. ShowDomeHintScreen uses that text as a printf format,
// so each translation must take four characters and then one integer.
constexpr int kMsgDomeHint = 57;
constexpr int kDomeKindNone = 14;
constexpr int kDomeKindEnglish = 243;
constexpr int kDomeKindAutoPan = 240;
constexpr int kLogPageLines = 10;

// Without the link there is no front end to tell.
int special_cmd_row(tIPC* link, uint32_t cmd, int prio) {
  // A monitor without a link, or a link whose send row is not set, answers -1 and nothing is sent.
  if (!link || !link->CommandIPC.IPC_SendSpecialCmd) return -1;
  return link->CommandIPC.IPC_SendSpecialCmd(&link->CommandIPC, cmd, prio);
}
constexpr tStateLinkOps kLinkOps = {special_cmd_row};
// A writable copy of the constant rows: UI_StateLinkOps hands it out so a caller can replace the
// row, and UI_ResetStateLinkOps copies the constants back.
tStateLinkOps g_link = kLinkOps;

std::atomic<int> g_split_page{0};
tCallMonRequest g_call_request{};

// Falls back to language 0 when no configuration is attached or the stored number is past the last
// table, so the result can index MsgTable.
int language(const StateDesc* sd) {
  const int lang = sd->pCfg ? sd->pCfg->raw[kCfgLanguage] : 0;
  return lang < kMsgLanguages ? lang : 0;
}

// A layout index out of range counts as layout 0, and a layout without a channel list gives
// channel 0.
int first_layout_channel(const MonDesc& m) {
  const int idx = m.sp_mode_idx >= 0 && m.sp_mode_idx < kMaxLayouts ? m.sp_mode_idx : 0;
  return m.ch_list[idx] ? *m.ch_list[idx] : 0;
}

}  // namespace

tStateLinkOps* UI_StateLinkOps() { return &g_link; }
void UI_ResetStateLinkOps() { g_link = kLinkOps; }

tCallMonRequest* UI_PendingCallRequest() { return &g_call_request; }

// Clamps the request to 0 up to total_chnr / 4. With 16 channels the limit is 4, so -1 is stored
// as 0 and 7 as 4.
void SetPendingSplitPage(int page) {
  const int pages = DVR_GetStateDesc()->total_chnr / 4;
  g_split_page.store(page < 0 ? 0 : page > pages ? pages : page);
}

// Reads and clears in one atomic step, so one request cannot be taken twice. The 0 left behind
// also stands for no request.
int TakePendingSplitPage() { return g_split_page.exchange(0); }

void ShowDomeHintScreen(int mon, int dome_kind) {
  StateDesc* sd = DVR_GetStateDesc();
  if (mon < 0 || mon >= kMaxMonitors) return;
  const MonDesc& m = sd->mon[mon];
  // This test comes before the one on dome_kind, so a monitor owned by the front end gets its
  // command even for kDomeKindNone.
  if (DVR_IsGuiMode(mon, kGuiOwns)) {
    g_link.IPC_SendSpecialCmd(m.ipc, kIPC_SetPtzSpeed, 1);
    return;
  }
  const uint8_t* cam = DVR_GetCamCfg(static_cast<unsigned>(first_layout_channel(m)));
  if (dome_kind == kDomeKindNone || !cam) return;
  const int lang = dome_kind == kDomeKindEnglish ? 0 : language(sd);
  // The table's own text is the format: the four arrow glyphs (the grave
  // accent is the font's down arrow) and the speed.
  char text[1024];
  snprintf(text, sizeof(text), MsgTable[lang][kMsgDomeHint], '<', '^', '`', '>', cam[kCamPtzSpeed]);
  if (dome_kind == kDomeKindAutoPan) {
    const size_t n = strlen(text);
    // snprintf ended the hint with a zero even if it was cut, so n stays below sizeof(text) and
    // the extra line gets just the space that remains.
    snprintf(text + n, sizeof(text) - n, "\nCOPY: Auto Pan On/Off");
  }
  OsdShowMessageBox(mon, 1, 3, 0x40000, 16, "%s", text);
}

// Returns the index after the last entry shown, which a caller can use as the next start. From 20,
// if entry 25 cannot be read, rows 20 to 24 appear and 25 is returned.
int ShowSystemLogPage(int first, int mon) {
  if (first < 0) first = 0;
  const int count = system_log_get_num();
  // Rounds up: 25 entries make 2 full pages and 1 partial one, so 3. An empty log still counts as
  // one page.
  int pages = count / kLogPageLines + (count % kLogPageLines ? 1 : 0);
  if (pages < 1) pages = 1;
  std::string text;
  char line[160];
  snprintf(line, sizeof(line), "System Logs   %03d/%03d\n ID   Date   Time    Code      Value\n",
           (first + 9) / kLogPageLines + 1, pages);
  text = line;
  int i = first;
  for (; i < first + kLogPageLines; ++i) {
    tSysLogEntry e;
    const int rc = system_log_get(i, &e);
    // A load error replaces the heading and the rows gathered so far, while another negative code
    // just ends the page and keeps them.
    if (rc == -2) {
      text = "System Logs Load Error!";
      break;
    }
    if (rc < 0) break;
    Syslog_ConvertSyslogToLineStr(&e, line, sizeof(line), "\n");
    text += line;
  }
  OsdShowMessageBox(mon, 1, 2, 0x40000, 0, "%s", text.c_str());
  return i;
}
