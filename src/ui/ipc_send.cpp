// The messages to the front end that are not menu pages: the state, key
// maps, special commands, the per-channel tables, display updates and
// message boxes. Each builds whole messages in its own memory and only the
// queue insert is locked, so any thread may call.
#include <cstring>
#include <vector>

#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/menu_options.h"
#include "common/state/state_desc.h"
#include "core/config_accessors.h"
#include "core/ir_keymap.h"
#include "core/user_priv.h"
#include "ui/gui_presence.h"
#include "ui/ipc_link.h"
#include "ui/ipc_send_util.h"
#include "ui/menu_tree.h"

namespace ipc_send {

bool CanSend(tIPC_Endpoint* ep, int mask) {
  return ep && DVR_IsGuiMode(ep->monitor, mask) && ep->SendThread.bRun;
}

StateDesc* State(const tIPC_Endpoint* ep) { return ep->state ? ep->state : DVR_GetStateDesc(); }

void Header(tIPC_Endpoint* ep, tIPC_Header* h, uint32_t command, int part, int parts, uint32_t bodysize) {
  IPC_InitHeader(h, command, part, parts);
  IPC_FillMonitorState(&h->state, State(ep), ep->monitor);
  h->bodysize = bodysize;
}

std::vector<uint8_t> NewBody(tIPC_Endpoint* ep) {
  std::vector<uint8_t> b(kIPC_BodySize);
  const uint32_t seq = ep->body_seq.fetch_add(1) + 1;
  Put32(b, kIPC_BodySeqOff, seq);
  Put32(b, kIPC_PageTokenOff, ep->page_token.load());
  return b;
}

int Queue(tIPC_Endpoint* ep, const tIPC_Header* h, const void* body, int prio) {
  const int rc = IPC_QueueMessage(&ep->SendThread, h, body, prio);
  if (rc < 0) COM_DBG("[%s]: Failed to insert to Q\n", ep->path);
  return rc;
}

int QueueBody(tIPC_Endpoint* ep, uint32_t command, int part, int parts, const std::vector<uint8_t>& body,
              int prio) {
  tIPC_Header h;
  Header(ep, &h, command, part, parts, kIPC_BodySize);
  return Queue(ep, &h, body.data(), prio);
}

int Language(const StateDesc* sd) {
  const int lang = sd && sd->pCfg ? sd->pCfg->raw[kCfgLanguage] : 0;
  return lang < kOptNameLanguages ? lang : 0;
}

void PutLabel(StateDesc* sd, const OptDesc* rec, std::vector<uint8_t>& b, size_t off, int size) {
  if (!rec || !rec->label || off + static_cast<size_t>(size) > b.size()) return;
  const int lang = Language(sd);
  const char* text = rec->label[lang] ? rec->label[lang] : rec->label[0];
  if (!text) return;
  const OptDesc* pal = rec->home_parent ? rec->home_parent : rec;
  uint16_t out[64] = {};
  const int cap = size < static_cast<int>(sizeof out) ? size : static_cast<int>(sizeof out);
  IPC_ConvertText(sd, pal, text, out, cap);
  memcpy(b.data() + off, out, static_cast<size_t>(cap));
}

void PutHead(StateDesc* sd, const OptDesc* rec, std::vector<uint8_t>& b, bool flags) {
  Put32(b, 0, static_cast<uint32_t>(rec->id));
  Put32(b, 4, rec->parent ? static_cast<uint32_t>(rec->parent->id) : 0);
  PutLabel(sd, rec, b, 8, 80);
  Put32(b, 88, rec->kind);
  if (flags) {
    Put8(b, 92, rec->disabled);
    Put8(b, 93, rec->password);
  }
  Put32(b, 96, static_cast<uint32_t>(DVR_GetMenuItemPriv(rec)));
}

}  // namespace ipc_send

using namespace ipc_send;

namespace {

// Output sizes by the resolution code of a display word.
void output_size(int code, uint32_t* w, uint32_t* h) {
  static const uint32_t kSizes[][2] = {{800, 600}, {1024, 768}, {1280, 1024}, {1280, 720}, {1920, 1080}};
  const int i = code >= 1 && code <= 4 ? code : 0;
  *w = kSizes[i][0];
  *h = kSizes[i][1];
}

constexpr uint32_t kSysFlagChInfo = 0x10;
constexpr uint32_t kCamCovertBits = 1u | 1u << 25;
constexpr size_t kShowTextChars = 63;

}  // namespace

int IPC_SendState(tIPC_Endpoint* ep, const StateRoutine* routine, int, int prio) {
  if (!CanSend(ep, kGuiConfigured)) return -1;
  tIPC_Header h;
  Header(ep, &h, kIPC_State, 0, 1, 0);
  h.state.state_id = routine ? routine->sfidx : 0;
  return Queue(ep, &h, nullptr, prio);
}

int IPC_SendKeymap(tIPC_Endpoint* ep, uint64_t keymap, const StateRoutine* routine, int prio) {
  if (!CanSend(ep, kGuiConfigured)) return -1;
  if (keymap == 0) return 0;
  uint32_t map[2] = {static_cast<uint32_t>(keymap >> 32), static_cast<uint32_t>(keymap)};
  // No key pressed, only an infrared code in the low byte: the front end
  // gets the keys that code stands for.
  if (map[0] == ~0u && (map[1] | 0xFFu) == ~0u) DVR_IrCodeToKeymap(map, static_cast<int>(map[1] & 0xFF));
  std::vector<uint8_t> b = NewBody(ep);
  Put32(b, 0, map[0]);
  Put32(b, 4, map[1]);
  Put32(b, 8, State(ep)->mon[ep->monitor].ipcam_page);
  tIPC_Header h;
  Header(ep, &h, kIPC_Keymap, 0, 1, kIPC_BodySize);
  h.state.state_id = routine ? routine->sfidx : 0;
  return Queue(ep, &h, b.data(), prio);
}

int IPC_SendSpecialCmd(tIPC_Endpoint* ep, uint32_t command, int prio) {
  if (!CanSend(ep, kGuiConnected)) return -1;
  const char* tag = IPC_CommandTag(command);
  const char* u = strchr(ep->path, '_');
  if (tag) COM_DBG("[%s]%s\n", u ? u + 1 : ep->path, tag);
  else COM_DBG("[%s]Unknown[0x%08x]\n", u ? u + 1 : ep->path, command);
  tIPC_Header h;
  if (command != kIPC_SetPtzSpeed) {
    Header(ep, &h, command, 0, 0, 0);
    return Queue(ep, &h, nullptr, prio);
  }
  std::vector<uint8_t> body = NewBody(ep);
  const StateDesc* sd = State(ep);
  const int ch = sd->mon[ep->monitor].single_ch_idx;
  const uint8_t* cam = ch >= 0 ? DVR_GetCamCfg(static_cast<unsigned>(ch)) : nullptr;
  Put32(body, 0, cam ? cam[kCamPtzSpeed] : 0);
  return QueueBody(ep, command, 0, 1, body, prio);
}

int IPC_SendChTables(tIPC_Endpoint* ep, uint32_t command, int prio) {
  if (!CanSend(ep, kGuiConnected)) return -1;
  std::vector<uint8_t> body = NewBody(ep);
  memcpy(body.data(), DVR_GetChKeyMaskTable(0), kChTableSize);
  memcpy(body.data() + kChTableSize, DVR_GetChKeyMaskTable(16), kChTableSize);
  return QueueBody(ep, command, 0, 1, body, prio);
}

int IPC_SendDisplayUpdate(tIPC_Endpoint* ep, const uint8_t* panes, int prio) {
  if (!CanSend(ep, kGuiConfigured)) return -1;
  StateDesc* sd = State(ep);
  const MonDesc& m = sd->mon[ep->monitor];
  const uint8_t* cfg = sd->pCfg ? sd->pCfg->raw : nullptr;
  const uint32_t disp = cfg ? rd_be32(cfg, kCfgSysFlags) : 0;
  std::vector<uint8_t> b = NewBody(ep);
  Put32(b, 0, static_cast<uint32_t>(m.layout_cnt));
  Put32(b, 4, static_cast<uint32_t>(m.saved_sp_mode));
  Put32(b, 8, static_cast<uint32_t>(m.sp_mode_idx));
  int n = m.sp_mode_idx >= 0 && m.sp_mode_idx < kMaxLayouts ? m.win_cnt[m.sp_mode_idx] : 0;
  Put32(b, 12, static_cast<uint32_t>(n));
  if (n > 32) n = 32;
  if (panes && n > 0) memcpy(b.data() + 16, panes, static_cast<size_t>(n));
  Put8(b, 48, static_cast<uint8_t>(m.single_ch_idx));
  Put8(b, 49, static_cast<uint8_t>(disp >> 6 & 1));
  const bool chinese = Language(sd) == 1;
  uint32_t visible = 0;
  const int chs = sd->total_chnr < kMaxChannels ? sd->total_chnr : kMaxChannels;
  for (int ch = 0; ch < chs; ++ch) {
    const uint8_t* cam = DVR_GetCamCfg(static_cast<unsigned>(ch));
    if (!cam) continue;
    const size_t at = 52 + 32 * static_cast<size_t>(ch);
    if (chinese) {
      for (size_t i = 0; i + 1 < kCamTitleSize; i += 2) {
        b[at + i] = cam[kCamTitle + i + 1];
        b[at + i + 1] = cam[kCamTitle + i];
      }
    } else {
      char title[kCamTitleSize + 1] = {};
      memcpy(title, cam + kCamTitle, kCamTitleSize);
      uint16_t out[16] = {};
      IPC_ConvertText(sd, nullptr, title, out, sizeof out);
      memcpy(b.data() + at, out, sizeof out);
    }
    if (!(rd_be32(cam, 0) & kCamCovertBits) || DVR_CovertAuthorized(ep->monitor)) visible |= 1u << ch;
  }
  if (cfg) memcpy(b.data() + 1076, cfg + kCfgSysFlags, 12);
  uint32_t w = 0, h = 0;
  if (ep->monitor == 0) output_size(static_cast<int>(disp & 7), &w, &h);
  else if (ep->monitor == 1) output_size(cfg ? static_cast<int>(rd_be32(cfg, kCfgMon2Flags) & 7) : 0, &w, &h);
  Put32(b, 1092, w);
  Put32(b, 1096, h);
  if (!(m.redraw & 1) || !(disp & kSysFlagChInfo)) visible = 0;
  Put32(b, 1100, visible);
  Put32(b, 1104, static_cast<uint32_t>(m.disp_mode));
  return QueueBody(ep, kIPC_DisplayUpdate, 0, 1, b, prio);
}

int IPC_SendShowMessage(tIPC_Endpoint* ep, int colour, const char* text, int buttons, int flags, int prio) {
  if (!CanSend(ep, kGuiConnected)) return -1;
  StateDesc* sd = State(ep);
  const OptDesc* menu = sd->mon[ep->monitor].cur_node;
  const uint32_t menu_id = menu ? static_cast<uint32_t>(menu->id) : 0;
  if (!text) {
    std::vector<uint8_t> b = NewBody(ep);
    Put32(b, 0, menu_id);
    return QueueBody(ep, kIPC_ClearMessage, 0, 0, b, prio);
  }
  const size_t len = strlen(text);
  // The terminator counts: 63 characters take a second part.
  const size_t parts = (len + 1 + kShowTextChars - 1) / kShowTextChars;
  const uint32_t command = strncmp(text, "@POS@", 5) == 0 ? kIPC_PosMessage : kIPC_ShowMessage;
  int rc = -1;
  for (size_t k = 0; k < parts && k < 255; ++k) {
    std::vector<uint8_t> b = NewBody(ep);
    Put32(b, 0, menu_id);
    Put32(b, 8, static_cast<uint32_t>(colour));
    Put32(b, 12, static_cast<uint32_t>(buttons));
    Put32(b, 16, static_cast<uint32_t>(flags));
    char piece[kShowTextChars + 1] = {};
    const size_t from = kShowTextChars * k;
    if (from < len) memcpy(piece, text + from, len - from < kShowTextChars ? len - from : kShowTextChars);
    uint16_t out[64] = {};
    IPC_ConvertText(sd, nullptr, piece, out, 128);
    memcpy(b.data() + 20, out, 128);
    rc = QueueBody(ep, command, static_cast<int>(k), static_cast<int>(parts), b, prio);
  }
  return rc;
}
