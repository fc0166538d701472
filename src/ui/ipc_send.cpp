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
#include "ui/ipc_bodies.h"
#include "ui/ipc_link.h"
#include "ui/ipc_send_util.h"
#include "ui/menu_tree.h"

namespace ipc_send {

// The null test must come first, as the other two read the endpoint. The answer holds for the
// moment only: the sender may stop before the insert.
bool CanSend(tIPC_Endpoint* ep, int mask) {
  return ep && DVR_IsGuiMode(ep->monitor, mask) && ep->SendThread.bRun;
}

StateDesc* State(const tIPC_Endpoint* ep) { return ep->state ? ep->state : DVR_GetStateDesc(); }

// The body size is written last, so neither earlier call can change it. IPC_SendState and
// IPC_SendKeymap then replace the state id, which has to happen after this call.
void Header(tIPC_Endpoint* ep, tIPC_Header* h, uint32_t command, int part, int parts, uint32_t bodysize) {
  IPC_InitHeader(h, command, part, parts);
  IPC_FillMonitorState(&h->state, State(ep), ep->monitor);
  h->bodysize = bodysize;
}

// fetch_add gives the count before the addition, so from 7 the body carries 8, the value the
// counter then holds. Being one atomic step, it keeps two threads from drawing the same number.
std::vector<uint8_t> NewBody(tIPC_Endpoint* ep) {
  std::vector<uint8_t> b(kIPC_BodySize);
  CloseBody(b, ep->body_seq.fetch_add(1) + 1, ep->page_token.load());
  return b;
}

// The senders pass a header and body that end with their own call, so nothing behind the queue may
// hold on to these pointers.
int Queue(tIPC_Endpoint* ep, const tIPC_Header* h, const void* body, int prio) {
  const int rc = IPC_QueueMessage(&ep->SendThread, h, body, prio);
  if (rc < 0) COM_DBG("[%s]: Failed to insert to Q\n", ep->path);
  return rc;
}

// The header announces kIPC_BodySize whatever the vector holds, so the body must have exactly that
// size or the insert would read past its end.
int QueueBody(tIPC_Endpoint* ep, uint32_t command, int part, int parts, const std::vector<uint8_t>& body,
              int prio) {
  tIPC_Header h;
  Header(ep, &h, command, part, parts, kIPC_BodySize);
  return Queue(ep, &h, body.data(), prio);
}

// A missing configuration or a value beyond the name tables gives language 0, so the result can
// index a label array directly.
int Language(const StateDesc* sd) {
  const int lang = sd && sd->pCfg ? sd->pCfg->raw[kCfgLanguage] : 0;
  return lang < kOptNameLanguages ? lang : 0;
}

void CloseBody(std::vector<uint8_t>& b, uint32_t seq, uint32_t page_token) {
  const tFeBodyTail tail{seq, page_token};
  // A vector of another size is left unclosed instead of being written past its end.
  if (b.size() == kIPC_BodySize) memcpy(b.data() + kIPC_BodySeqOff, &tail, sizeof tail);
}

void PutLabel(StateDesc* sd, const OptDesc* rec, uint8_t* dst, int size) {
  if (!rec || !rec->label) return;
  const int lang = Language(sd);
  // A label without a text in the chosen language falls back to the entry of language 0.
  const char* text = rec->label[lang] ? rec->label[lang] : rec->label[0];
  if (!text) return;
  const OptDesc* pal = rec->home_parent ? rec->home_parent : rec;
  uint16_t out[64] = {};
  // At most 128 bytes are converted and copied. The copy takes the whole cap, so zeros after the
  // terminator overwrite what the destination held.
  const int cap = size < static_cast<int>(sizeof out) ? size : static_cast<int>(sizeof out);
  IPC_ConvertText(sd, pal, text, out, cap);
  memcpy(dst, out, static_cast<size_t>(cap));
}

void PutHead(StateDesc* sd, const OptDesc* rec, tFeHead& h, bool flags) {
  h.id = static_cast<uint32_t>(rec->id);
  h.parent_id = rec->parent ? static_cast<uint32_t>(rec->parent->id) : 0;
  PutLabel(sd, rec, h.label, sizeof h.label);
  h.kind = rec->kind;
  // Without flags the two fields keep what the caller put there, which is zero in a freshly
  // initialised body.
  if (flags) {
    h.disabled = rec->disabled;
    h.password = rec->password;
  }
  h.priv = static_cast<uint32_t>(DVR_GetMenuItemPriv(rec));
}

}  // namespace ipc_send

using namespace ipc_send;

namespace {

// Output sizes by the resolution code of a display word.
void output_size(int code, uint32_t* w, uint32_t* h) {
  // Codes 1 to 4 pick their row and all others the first: 3 gives 1280 x 720, 6 gives 800 x 600.
  static const uint32_t kSizes[][2] = {{800, 600}, {1024, 768}, {1280, 1024}, {1280, 720}, {1920, 1080}};
  const int i = code >= 1 && code <= 4 ? code : 0;
  *w = kSizes[i][0];
  *h = kSizes[i][1];
}

constexpr uint32_t kSysFlagChInfo = 0x10;
// With the terminator a full piece fills 64 units, the size of the conversion buffer in
// IPC_SendShowMessage.
constexpr size_t kShowTextChars = 63;

}  // namespace

// The value argument is unused: the message is a header without a body, and the routine's index in
// the state block is its content.
int IPC_SendState(tIPC_Endpoint* ep, const StateRoutine* routine, int, int prio) {
  if (!CanSend(ep, kGuiConfigured)) return -1;
  tIPC_Header h;
  Header(ep, &h, kIPC_State, 0, 1, 0);
  h.state.state_id = routine ? routine->sfidx : 0;
  return Queue(ep, &h, nullptr, prio);
}

int IPC_SendKeymap(tIPC_Endpoint* ep, uint64_t keymap, const StateRoutine* routine, int prio) {
  if (!CanSend(ep, kGuiConfigured)) return -1;
  // Tested after the preconditions, so an empty map on a link that cannot send gives -1 and not 0.
  if (keymap == 0) return 0;
  // The high word goes first. 0xFFFFFFFFFFFFFF12 splits into 0xFFFFFFFF and 0xFFFFFF12; all bits
  // above the low byte are ones, so code 0x12 is looked up and the map array is handed over for
  // the keys.
  uint32_t map[2] = {static_cast<uint32_t>(keymap >> 32), static_cast<uint32_t>(keymap)};
  // No key pressed, only an infrared code in the low byte: the front end
  // gets the keys that code stands for.
  if (map[0] == ~0u && (map[1] | 0xFFu) == ~0u) DVR_IrCodeToKeymap(map, static_cast<int>(map[1] & 0xFF));
  tFeKeymapBody m{};
  m.map[0] = map[0];
  m.map[1] = map[1];
  m.ipcam_page = State(ep)->mon[ep->monitor].ipcam_page;
  std::vector<uint8_t> b = NewBody(ep);
  PutBody(b, m);
  tIPC_Header h;
  // The header is filled here and not by QueueBody, because the state id has to be replaced before
  // the insert.
  Header(ep, &h, kIPC_Keymap, 0, 1, kIPC_BodySize);
  h.state.state_id = routine ? routine->sfidx : 0;
  return Queue(ep, &h, b.data(), prio);
}

int IPC_SendSpecialCmd(tIPC_Endpoint* ep, uint32_t command, int prio) {
  if (!CanSend(ep, kGuiConnected)) return -1;
  const char* tag = IPC_CommandTag(command);
  // The log shows the path after its first underscore, or the whole path when it has none.
  const char* u = strchr(ep->path, '_');
  if (tag) COM_DBG("[%s]%s\n", u ? u + 1 : ep->path, tag);
  else COM_DBG("[%s]Unknown[0x%08x]\n", u ? u + 1 : ep->path, command);
  tIPC_Header h;
  // Every command but the PTZ speed is complete in its header and goes as part 0 of 0.
  if (command != kIPC_SetPtzSpeed) {
    Header(ep, &h, command, 0, 0, 0);
    return Queue(ep, &h, nullptr, prio);
  }
  std::vector<uint8_t> body = NewBody(ep);
  const StateDesc* sd = State(ep);
  // A negative index means no single channel; the speed is then sent as 0, as it is for a channel
  // without a configuration.
  const int ch = sd->mon[ep->monitor].single_ch_idx;
  const uint8_t* cam = ch >= 0 ? DVR_GetCamCfg(static_cast<unsigned>(ch)) : nullptr;
  PutBody(body, tFePtzSpeedBody{cam ? cam[kCamPtzSpeed] : 0u});
  return QueueBody(ep, command, 0, 1, body, prio);
}

int IPC_SendChTables(tIPC_Endpoint* ep, uint32_t command, int prio) {
  if (!CanSend(ep, kGuiConnected)) return -1;
  std::vector<uint8_t> body = NewBody(ep);
  tFeChTablesBody m{};
  memcpy(m.low, DVR_GetChKeyMaskTable(0), sizeof m.low);
  memcpy(m.high, DVR_GetChKeyMaskTable(16), sizeof m.high);
  PutBody(body, m);
  return QueueBody(ep, command, 0, 1, body, prio);
}

int IPC_SendDisplayUpdate(tIPC_Endpoint* ep, const uint8_t* panes, int prio) {
  if (!CanSend(ep, kGuiConfigured)) return -1;
  StateDesc* sd = State(ep);
  const MonDesc& m = sd->mon[ep->monitor];
  const uint8_t* cfg = sd->pCfg ? sd->pCfg->raw : nullptr;
  const uint32_t disp = cfg ? rd_be32(cfg, kCfgSysFlags) : 0;
  tFeDisplayBody d{};
  d.layout_cnt = static_cast<uint32_t>(m.layout_cnt);
  d.saved_mode = static_cast<uint32_t>(m.saved_sp_mode);
  d.cur_mode = static_cast<uint32_t>(m.sp_mode_idx);
  // A mode outside the layout table counts as no panes. The window count is stored before the cut
  // to 32, which limits just the copy of pane channels.
  int n = m.sp_mode_idx >= 0 && m.sp_mode_idx < kMaxLayouts ? m.win_cnt[m.sp_mode_idx] : 0;
  d.pane_cnt = static_cast<uint32_t>(n);
  if (n > 32) n = 32;
  if (panes && n > 0) memcpy(d.pane_ch, panes, static_cast<size_t>(n));
  d.single_ch = static_cast<uint8_t>(m.single_ch_idx);
  d.ch_info = static_cast<uint8_t>(disp >> 6 & 1);
  const bool chinese = Language(sd) == 1;
  uint32_t visible = 0;
  const int chs = sd->total_chnr < kMaxChannels ? sd->total_chnr : kMaxChannels;
  for (int ch = 0; ch < chs; ++ch) {
    const uint8_t* cam = DVR_GetCamCfg(static_cast<unsigned>(ch));
    if (!cam) continue;
    uint8_t* title = d.title[ch];
    if (chinese) {
      // Titles in this language are stored as two-byte units with the high byte first, and the
      // message wants them swapped: 4E 2D becomes 2D 4E.
      for (size_t i = 0; i + 1 < kCamTitleSize; i += 2) {
        title[i] = cam[kCamTitle + i + 1];
        title[i + 1] = cam[kCamTitle + i];
      }
    } else {
      // One byte longer than the stored title, so a title that fills its field still ends in a
      // zero.
      char text[kCamTitleSize + 1] = {};
      memcpy(text, cam + kCamTitle, kCamTitleSize);
      uint16_t out[16] = {};
      IPC_ConvertText(sd, nullptr, text, out, sizeof out);
      memcpy(title, out, sizeof out);
    }
    // A covert or hidden channel gets its bit only if this monitor is authorised to see covert
    // channels.
    if (!(rd_be32(cam, 0) & (kCamFlagCovert | kCamFlagHidden)) || DVR_CovertAuthorized(ep->monitor)) visible |= 1u << ch;
  }
  if (cfg) memcpy(d.sys_flags, cfg + kCfgSysFlags, sizeof d.sys_flags);
  uint32_t w = 0, h = 0;
  // Monitor 0 takes its code from the low three bits of the system flags, monitor 1 from its own
  // flag word. Other monitors report 0 x 0.
  if (ep->monitor == 0) output_size(static_cast<int>(disp & 7), &w, &h);
  else if (ep->monitor == 1) output_size(cfg ? static_cast<int>(rd_be32(cfg, kCfgMon2Flags) & 7) : 0, &w, &h);
  d.width = w;
  d.height = h;
  // Either condition missing clears the whole mask, whatever the channel loop found; the titles
  // are sent all the same.
  if (!(m.redraw & 1) || !(disp & kSysFlagChInfo)) visible = 0;
  d.visible = visible;
  d.disp_mode = static_cast<uint32_t>(m.disp_mode);
  std::vector<uint8_t> b = NewBody(ep);
  PutBody(b, d);
  return QueueBody(ep, kIPC_DisplayUpdate, 0, 1, b, prio);
}

int IPC_SendShowMessage(tIPC_Endpoint* ep, int colour, const char* text, int buttons, int flags, int prio) {
  if (!CanSend(ep, kGuiConnected)) return -1;
  StateDesc* sd = State(ep);
  const OptDesc* menu = sd->mon[ep->monitor].cur_node;
  const uint32_t menu_id = menu ? static_cast<uint32_t>(menu->id) : 0;
  if (!text) {
    tFeMessageBody m{};
    m.menu_id = menu_id;
    std::vector<uint8_t> b = NewBody(ep);
    PutBody(b, m);
    return QueueBody(ep, kIPC_ClearMessage, 0, 0, b, prio);
  }
  // For 62 characters (62 + 1 + 62) / 63 is 1, for 63 it is 2. An empty text gives 1, so it still
  // sends a message.
  const size_t len = strlen(text);
  // The terminator counts: 63 characters take a second part.
  const size_t parts = (len + 1 + kShowTextChars - 1) / kShowTextChars;
  const uint32_t command = strncmp(text, "@POS@", 5) == 0 ? kIPC_PosMessage : kIPC_ShowMessage;
  int rc = -1;
  for (size_t k = 0; k < parts && k < 255; ++k) {
    tFeMessageBody m{};
    m.menu_id = menu_id;
    m.colour = static_cast<uint32_t>(colour);
    m.buttons = static_cast<uint32_t>(buttons);
    m.flags = static_cast<uint32_t>(flags);
    char piece[kShowTextChars + 1] = {};
    const size_t from = kShowTextChars * k;
    // When the length is a multiple of 63, the last piece starts at the end of the text and stays
    // empty, carrying just the terminator.
    if (from < len) memcpy(piece, text + from, len - from < kShowTextChars ? len - from : kShowTextChars);
    uint16_t out[64] = {};
    IPC_ConvertText(sd, nullptr, piece, out, sizeof out);
    memcpy(m.text, out, sizeof m.text);
    std::vector<uint8_t> b = NewBody(ep);
    PutBody(b, m);
    rc = QueueBody(ep, command, static_cast<int>(k), static_cast<int>(parts), b, prio);
  }
  return rc;
}
