/*
 * Builds the 120-byte header that opens a message to the front end, and names command codes for
 * logs. IPC_InitHeader clears the header and stamps it with a number from one atomic counter;
 * IPC_FillMonitorState copies the monitor's current state, menu, layout and channel figures out of
 * the StateDesc and the configuration. Initialise the header first, since clearing it also wipes a
 * state block already filled in. The tag and name lookups share one constant table, while the
 * monitor's state is read field by field without a lock.
 */
#include "ui/ipc_format.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/menu_options.h"
#include "common/state/state_desc.h"
#include "core/startup_channels.h"
#include "core/unit_config.h"

namespace {

constexpr uint32_t kMsgIdxWrap = 8000;
// Every thread of the program builds headers; the numbers stay in order.
std::atomic<uint32_t> g_msg_idx{0};

// Returns the number before the increment, so the first header gets 0 and 7999 is followed by 0. A
// failed exchange reloads cur and the loop tries again with the newer value, which keeps two
// threads from taking the same step. Relaxed order is enough because no other data is published
// through the counter.
uint32_t next_msg_idx() {
  uint32_t cur = g_msg_idx.load(std::memory_order_relaxed);
  while (!g_msg_idx.compare_exchange_weak(cur, (cur + 1) % kMsgIdxWrap, std::memory_order_relaxed)) {
  }
  return cur;
}

struct Name {
  uint32_t code;
  const char* tag;   // printed by the special-command sender
  const char* name;  // for logs
};
constexpr Name kNames[] = {
    {kIPC_Keymap, nullptr, "KEYMAP"},
    {kIPC_State, nullptr, "STATE"},
    {kIPC_OptValue, nullptr, "OPT_VALUE"},
    {kIPC_MenuPage, nullptr, "MENU_PAGE"},
    {kIPC_ListRow, nullptr, "LIST_ROW"},
    {kIPC_ShowMessage, "[SHOW_MESSAGE]", "SHOW_MESSAGE"},
    {kIPC_PosMessage, nullptr, "POS_MESSAGE"},
    {kIPC_ClearMessage, "[CLEAR_MESSAGE]", "CLEAR_MESSAGE"},
    {kIPC_VirtKbPage, nullptr, "VIRTKB_PAGE"},
    {kIPC_DisplayUpdate, nullptr, "DISPLAY_UPDATE"},
    {kIPC_ChTables, nullptr, "CH_TABLES"},
    {kIPC_LanguageLoaded, nullptr, "LANGUAGE_LOADED"},
    {kIPC_SetPtzSpeed, "[SET_PTZ_SPEED]", "SET_PTZ_SPEED"},
    {kIPC_PageEnd, nullptr, "PAGE_END"},
    {kIPC_GuiHide, "[GUI_HIDE]", "GUI_HIDE"},
    {kIPC_GuiShow, "[GUI_SHOW]", "GUI_SHOW"},
    {kIPC_CursorHide, "[CURSOR_HIDE]", "CURSOR_HIDE"},
    {kIPC_CursorShow, "[CURSOR_SHOW]", "CURSOR_SHOW"},
    {kIPC_ClockHide, "[CLOCK_HIDE]", "CLOCK_HIDE"},
    {kIPC_ClockShow, "[CLOCK_SHOW]", "CLOCK_SHOW"},
    {kIPC_StatusBarShow, "[STATUS_BAR_SHOW]", "STATUS_BAR_SHOW"},
    {kIPC_GuiShutdown, "[GUI_SHUTDOWN]", "GUI_SHUTDOWN"},
    {kIPC_FromKeyCode, nullptr, "KEY_CODE"},
    {kIPC_FromKeymap, nullptr, "KEYMAP_IN"},
    {kIPC_FromSplitMode, nullptr, "SPLIT_MODE"},
    {kIPC_FromCallChannels, nullptr, "CALL_CHANNELS"},
    {kIPC_FromCallSeq, nullptr, "CALL_SEQ"},
    {kIPC_FromMenuEnter, nullptr, "MENU_ENTER"},
    {kIPC_FromMenuLeave, nullptr, "MENU_LEAVE"},
    {kIPC_FromValueChanged, nullptr, "VALUE_CHANGED"},
    {kIPC_FromValueApply, nullptr, "VALUE_APPLY"},
    {kIPC_FromValueRestore, nullptr, "VALUE_RESTORE"},
    {kIPC_FromListUp, nullptr, "LIST_UP"},
    {kIPC_FromListDown, nullptr, "LIST_DOWN"},
    {kIPC_FromListConfirm, nullptr, "LIST_CONFIRM"},
    {kIPC_FromListPage, nullptr, "LIST_PAGE"},
    {kIPC_FromLogin, nullptr, "IPC_PACKET_COMMAND_TO_SERVER_LOGIN"},
    {kIPC_FromAskChTables, nullptr, "ASK_CH_TABLES"},
    {kIPC_FromNoop, nullptr, "NOOP"},
    {kIPC_FromPtzSpeed, nullptr, "PTZ_SPEED"},
};

// Linear search; the entry returned lives in the constant table, so its strings stay valid for
// callers.
const Name* find(uint32_t code) {
  for (const Name& n : kNames)
    if (n.code == code) return &n;
  return nullptr;
}

// Only channels 0-15 fit the 16-bit mask.
uint16_t ip_on_mask(const StateDesc* sd) {
  uint16_t m = 0;
  for (int ch = 0; ch < sd->total_chnr && ch < 16; ++ch) {
    if (!(sd->ipcam_mask >> ch & 1)) continue;
    // A channel without a connection record counts as off. Channel 3 with its flag set adds 0x0008
    // to the mask.
    const uint8_t* rec = DVR_GetIPCamCfg(ch);
    if (rec && (rd_be32(rec, kIpCamFlags) & 1u)) m = static_cast<uint16_t>(m | 1u << ch);
  }
  return m;
}

}  // namespace

const char* IPC_CommandTag(uint32_t command) {
  const Name* n = find(command);
  return n ? n->tag : nullptr;
}

const char* IPC_CommandName(uint32_t command) {
  // The eight codes 0x7001 to 0x7008 share one name and have no entries in kNames, so the range is
  // tested first.
  if (command >= kIPC_FromChTablesFirst && command <= kIPC_FromChTablesLast) return "CH_TABLES_IN";
  const Name* n = find(command);
  return n ? n->name : "UNKNOWN";
}

void IPC_InitHeader(tIPC_Header* h, uint32_t command, int part, int parts) {
  memset(h, 0, sizeof *h);
  h->id[0] = '@';
  h->id[1] = '6';
  h->msg_idx = next_msg_idx();
  h->command = command;
  h->part = static_cast<uint8_t>(part);
  h->parts = static_cast<uint8_t>(parts);
}

void IPC_FillMonitorState(tIPC_MonitorState* st, const StateDesc* sd, int mon) {
  memset(st, 0, sizeof *st);
  // A monitor out of range gets an all-zero block, so menu_id is 0 there and not the -1 that means
  // outside the menus.
  if (mon < 0 || mon >= kMaxMonitors) return;
  const MonDesc& m = sd->mon[mon];
  st->state_id = m.cur_state ? m.cur_state->sfidx : 0;
  const OptDesc* menu = m.cur_node;
  if (!menu) {
    st->menu_id = st->child_id = -1;
  } else {
    st->menu_id = menu->id;
    // The cursor is read only from a page; for other record kinds the child is reported as 0.
    const OptDesc* child = OptIsPage(menu) ? menu->p.cursor : nullptr;
    st->child_id = child ? child->id : 0;
  }
  st->user_level = m.auth_level;
  st->mode_cnt = m.layout_cnt;
  st->prev_mode = m.saved_sp_mode;
  st->cur_mode = m.sp_mode_idx;
  if (m.sp_mode_idx >= 0 && m.sp_mode_idx < kMaxLayouts) {
    int n = m.win_cnt[m.sp_mode_idx];
    st->pane_cnt = n;
    // pane_cnt keeps the full count while the copy stops at the 32 bytes of pane_ch: 36 panes give
    // a count of 36 and 32 channels.
    if (n > static_cast<int>(sizeof st->pane_ch)) n = sizeof st->pane_ch;
    if (n > 0 && m.ch_list[m.sp_mode_idx]) memcpy(st->pane_ch, m.ch_list[m.sp_mode_idx], n);
  }
  st->single_ch = static_cast<uint8_t>(m.single_ch_idx);
  st->ip_on_mask = ip_on_mask(sd);
  // A negative count of disabled channels is taken as none, so it can't raise ch_cnt above
  // total_chnr.
  const int disabled = sd->disabled_chnr > 0 ? sd->disabled_chnr : 0;
  st->ch_cnt = static_cast<uint32_t>(sd->total_chnr - disabled);
  st->analog_cnt = static_cast<uint32_t>(__builtin_popcount(sd->analog_mask));
  st->ipcam_cnt = static_cast<uint32_t>(sd->total_ipcam > 0 ? sd->total_ipcam : 0);
  st->analog_mask = sd->analog_mask;
  st->ipcam_mask = sd->ipcam_mask;
  st->disp_mode = static_cast<uint32_t>(m.disp_mode);
  st->language = sd->pCfg ? sd->pCfg->raw[kCfgLanguage] : 0;
}

void IPC_PrintHeader(const tIPC_Header* h) {
  if (!h) return;
  COM_DBG("=====Header=====\n");
  COM_DBG("\tmsg_idx=%d\n", static_cast<int>(h->msg_idx));
  COM_DBG("\tcommand=%d\n", static_cast<int>(h->command));
  COM_DBG("\tbodysize=%d\n", static_cast<int>(h->bodysize));
  COM_DBG("===Header End===\n");
}
