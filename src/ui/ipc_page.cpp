// Menu pages for the front end: a page goes as its own record, one message
// per shown child and an end-of-page message that names the page token, so
// the front end can tell a complete page from a stale one.
#include <cstring>
#include <vector>

#include "common/byte_order.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/menu_options.h"
#include "common/random_bytes.h"
#include "common/state/state_desc.h"
#include "core/config_accessors.h"
#include "core/seq_mode.h"
#include "core/unit_config.h"
#include "ui/gui_presence.h"
#include "ui/ipc_bodies.h"
#include "ui/ipc_command.h"
#include "ui/ipc_link.h"
#include "ui/ipc_send_util.h"
#include "ui/search_calendar.h"
#include "ui/opt_index.h"

using namespace ipc_send;

namespace {

// With this brand id the camera-setup record is sent as a page of its own. With another,
// IPC_SendMenuPage sends its submenu children as pages and leaves the record itself out.
constexpr int kBrandOwnCameraPage = 14;

bool seq_page(int id) { return id >= 326 && id <= 341 && id % 2 == 0; }
// These pages go out as their own record alone, with no new token, no children and no end-of-page
// message.
bool send_only_record(int id) {
  return id == 326 || id == 328 || id == 330 || id == 332 || id == kOptCalendar;
}

// The neighbour decides, not the record: a child taken out of the ring may still hold its old
// prev, but that record's next no longer leads back to it.
bool linked(const OptDesc* q) { return q->prev && q->prev->next == q; }

// The page's children in display order; an unlinked child goes on with its saved neighbour.
std::vector<OptDesc*> shown_children(const OptDesc* page) {
  std::vector<OptDesc*> out;
  OptDesc* head = page->p.child_head;
  for (OptDesc* c = head; c && out.size() < static_cast<size_t>(kOptCount);) {
    // The head counts as linked even when nothing points back to it, so the walk follows its next
    // and not its saved neighbour.
    const bool on = linked(c) || c == head;
    if (!(c->vis_req && c->vis_hidden)) out.push_back(c);
    OptDesc* n = on ? c->next : c->saved_next;
    // The children form a ring, so coming back to the head ends the walk, as does a null or a
    // record that names itself.
    if (!n || n == head || n == c) break;
    c = n;
  }
  return out;
}

// With IP channels 4 and 5 (ipcam_mask 0x30) and just 4 switched on, the result is 0x20. A channel
// without a configuration counts as inactive.
uint32_t ipcam_inactive_mask(const StateDesc* sd) {
  uint32_t m = 0;
  for (int ch = 0; ch < sd->total_chnr && ch < kMaxChannels; ++ch) {
    if (!(sd->ipcam_mask >> ch & 1)) continue;
    const uint8_t* rec = DVR_GetIPCamCfg(ch);
    if (!rec || !(rd_be32(rec, kIpCamFlags) & kIpCamFlagOn)) m |= 1u << ch;
  }
  return m;
}

void put_area(tFeMenuBody& m, const uint8_t* area) {
  static_assert(sizeof m.u.grid.area == kCamAreaBytes);
  if (area) memcpy(m.u.grid.area, area, kCamAreaBytes);
}

// The per-record data of the pages the front end draws itself.
void put_record_data(tIPC_Endpoint* ep, StateDesc* sd, const OptDesc* menu, int part, tFeMenuBody& b) {
  const MonDesc& m = sd->mon[ep->monitor];
  const int id = menu->id;
  if (id == kOptPrivacyMask || id == kOptDetectArea) {
    // The channel is the monitor's single channel and does not depend on the part; the part is the
    // channel whose area this message carries.
    b.u.grid.channel = static_cast<uint32_t>(m.single_ch_idx);
    b.u.grid.part = static_cast<uint32_t>(part);
    if (id == kOptPrivacyMask) {
      const uint8_t* rc = DVR_GetCamRecCfg(static_cast<unsigned>(part));
      put_area(b, rc ? rc + kRecSetPrivacy : nullptr);
    } else {
      const uint8_t* cam = DVR_GetCamCfg(static_cast<unsigned>(part));
      put_area(b, cam ? cam + kCamMotionArea : nullptr);
    }
  } else if (id == kOptSearchArea) {
    b.u.grid.channel = static_cast<uint32_t>(m.single_ch_idx);
    b.u.grid.part = 0;
    put_area(b, IPC_SearchGrid(ep->monitor));
  } else if (seq_page(id)) {
    tSeqDesc d{};
    if (DVR_GetSeqDesc(id, &d) == 0) {
      static_assert(sizeof b.u.seq.pos / sizeof b.u.seq.pos[0] == kSeqMaxPositions);
      b.u.seq.mon = d.mon_byte2;
      b.u.seq.count = static_cast<uint32_t>(SEQ_PositionCount(d));
      for (int i = 0; i < kSeqMaxPositions; ++i) b.u.seq.pos[i] = d.pos[i] ? *d.pos[i] : 0;
    }
  } else if (id == kOptCopyCam) {
    b.u.copy.mask = sd->analog_mask;
  } else if (id == kOptCopyIpCam) {
    b.u.copy.mask = ipcam_inactive_mask(sd);
  } else if (id == kOptCopyEvent) {
    b.u.copy.mask = sd->all_ch_mask;
  } else if (id == kOptCalendar) {
    PackSearchCalendar(b.u.calendar);
  }
}

// A list page among the children goes out as an item here; its rows are sent when the list itself
// is the page asked for.
void send_children(tIPC_Endpoint* ep, OptDesc* page, uint32_t action, int prio) {
  for (OptDesc* c : shown_children(page)) {
    if (c->kind == kOptValue || c->kind == kOptListPage) IPC_SendOptAction(ep, c, action, prio);
    else if (c->kind == kOptSubmenu) IPC_SendMenuAction(ep, c, action, prio);
    else COM_DBG("Unknown type[%d] for index[%d]\n", static_cast<int>(c->kind), c->id);
  }
}

}  // namespace

// The search grid of a monitor (18 words), kept here for the front end and
// the search page.
uint8_t* IPC_SearchGrid(int mon) {
  // Static storage, so the grids start as zeros and the pointer stays valid; the alignment lets
  // the bytes be used as 32-bit words.
  alignas(uint32_t) static uint8_t grids[kMaxMonitors][kCamAreaBytes];
  return mon >= 0 && mon < kMaxMonitors ? grids[mon] : nullptr;
}

int IPC_SendMenuAction(tIPC_Endpoint* ep, OptDesc* menu, uint32_t action, int prio) {
  if (!menu || !CanSend(ep, kGuiConfigured)) return -1;
  StateDesc* sd = State(ep);
  const bool per_channel = menu->id == kOptPrivacyMask || menu->id == kOptDetectArea;
  int parts = per_channel ? sd->total_chnr : 1;
  // A count of zero still gives one part, and the upper limit keeps the part number usable as a
  // channel index.
  if (parts < 1) parts = 1;
  if (parts > kMaxChannels) parts = kMaxChannels;
  int rc = -1;
  for (int p = 0; p < parts; ++p) {
    tFeMenuBody m{};
    PutHead(sd, menu, m.head, true);
    m.head.readonly = menu->readonly;
    // The cursor is a page field, so the record's kind is tested before it is read.
    const OptDesc* cur = OptIsPage(menu) ? menu->p.cursor : nullptr;
    m.cursor_id = cur ? static_cast<uint32_t>(cur->id) : 0;
    put_record_data(ep, sd, menu, p, m);
    std::vector<uint8_t> b = NewBody(ep);
    PutBody(b, m);
    rc = QueueBody(ep, action | 0x10000000u, p, parts, b, prio);
  }
  // The last part's result; a refusal of an earlier part shows just in the log and does not stop
  // the rest.
  return rc;
}

int IPC_SendMenuPage(tIPC_Endpoint* ep, OptDesc* rec, uint32_t action, int prio) {
  if (!rec) return -1;
  COM_DBG("Update Menu Page=[%s]\n", OptName(rec));
  if (rec->kind == kOptListPage) {
    IPC_SendListMenuAction(ep, rec, action, prio);
    return -1;
  }
  if (rec->kind == kOptValue) {
    IPC_SendOptAction(ep, rec, action, prio);
    return -1;
  }
  if (rec->kind != kOptSubmenu) {
    COM_DBG("Unknown type[%d] for index[%d]\n", static_cast<int>(rec->kind), rec->id);
    return -1;
  }
  if (send_only_record(rec->id)) {
    IPC_SendMenuAction(ep, rec, action, prio);
    return -1;
  }
  if (rec->id == kOptCameraSetup && DVR_GetBrandId() != kBrandOwnCameraPage) {
    for (OptDesc* c : shown_children(rec))
      if (c->kind == kOptSubmenu) IPC_SendMenuPage(ep, c, action, prio);
    return -1;
  }
  // The record still carries the previous token; its children the new one.
  IPC_SendMenuAction(ep, rec, action, prio);
  // The new token must be stored before the children are sent, because NewBody reads it from the
  // endpoint for every body.
  uint32_t token = 0;
  COM_RandomBytes(&token, sizeof token);
  ep->page_token = token;
  send_children(ep, rec, action, prio);
  if (rec->id == kOptMainMenu || !CanSend(ep, kGuiConfigured)) return -1;
  const OptDesc* first = rec->p.child_head;
  // Built without NewBody so that the sequence is not advanced: if the last child took 41 and no
  // other thread built a body since, this one carries 41 too. The local token names this page even
  // when another page has meanwhile replaced the endpoint's.
  std::vector<uint8_t> b(kIPC_BodySize);
  PutBody(b, tFePageEndBody{first ? static_cast<uint32_t>(first->id) : 0u, static_cast<uint32_t>(rec->id)});
  CloseBody(b, ep->body_seq.load(), token);
  QueueBody(ep, kIPC_PageEnd, 0, 0, b, prio);
  return -1;
}
