/*
 * Lists the RAID members behind the disk controllers and lets the user create or delete a RAID
 * from a row. Entering the page runs build(), which queries the controllers and fills g_members
 * and g_rows under one shared index. List up and down go to wrap(), which keeps the action value
 * in range, and confirm goes to raid_action(), which checks the member's state, calls the
 * controller and builds the list again. The tables are static, because the list keeps pointers
 * into them.
 */
#include <cstdio>
#include <cstring>

#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/state/state_desc.h"
#include "disk/raid.h"
#include "menu/disk_size.h"
#include "menu/menu_records.h"
#include "menu/storage_pages.h"
#include "store/disk_discovery.h"
#include "ui/menu_draw.h"
#include "ui/menu_tables.h"
#include "ui/msg_box.h"
#include "ui/opt_index.h"
#include "ui/state_table.h"

namespace {

constexpr int kMsgDevName = 100, kMsgStatus = 128, kMsgAction = 102;
constexpr int kMembers = 5;  // the controller reports at most five members
// The state of a disk that belongs to no RAID, and also the highest state that has a text;
// anything above it shows text 0.
constexpr uint32_t kPlainDisk = 6;
constexpr int kColLabel = 0, kColState = 1, kColAction = 2;
constexpr int kActNone = 0, kActCreate = 1, kActDelete = 2;

jmb393_disk_info g_members[kMembers];
ListDesc g_list;
ListItem g_rows[kMembers];
int g_disks = 0;

int lang(const StateDesc* sd) { return sd->pCfg->raw[kCfgLanguage] < kMsgLanguages ? sd->pCfg->raw[kCfgLanguage] : 0; }
const char* state_text(const StateDesc* sd, uint32_t s) { return g_RaidStateTexts[lang(sd)][s <= kPlainDisk ? s : 0]; }

void headers(const StateDesc* sd) {
  g_list.header[kColLabel] = MsgTable[lang(sd)][kMsgDevName];
  g_list.header[kColState] = MsgTable[lang(sd)][kMsgStatus];
  g_list.header[kColAction] = MsgTable[lang(sd)][kMsgAction];
}

// Value and text have to change together, since the list holds both. The action must be 0 to 2, as
// it indexes the text table directly.
void set_action(const StateDesc* sd, ListItem& row, int a) {
  row.value[kColAction] = a;
  row.text[kColAction] = g_RaidActionTexts[lang(sd)][a];
}

int32_t build(StateDesc* sd) {
  int n = 0;
  system_hd_list(sd->disk_list, &n);
  // Limits the count to 0 to 32 before it is used as a loop bound over disk_list.
  g_disks = n < 0 ? 0 : n > 32 ? 32 : n;
  memset(g_members, 0, sizeof g_members);
  int rows = 0;
  for (int i = 0; i < g_disks && rows < kMembers; ++i) {
    dev_list_entry& d = sd->disk_list[i];
    if (d.kind != 'I') continue;
    COM_DBG("[%s() %d] dev_list[%d].model_name: %s[%s]\n", __func__, __LINE__, i, d.model, d.device_name);
    // The controller fills five records of its own; the table keeps what
    // it has room for.
    jmb393_disk_info found[kMembers] = {};
    if (JMB393_GetDiskInfo(&d, found) != 0) continue;
    for (int k = 0; k < kMembers && rows < kMembers; ++k) {
      if (!found[k].member) continue;
      g_members[rows] = found[k];
      // The label is used as a C string by the row, so its last byte is forced to zero after the
      // copy.
      g_members[rows].label[sizeof g_members[rows].label - 1] = '\0';
      ListItem& it = g_rows[rows];
      it = ListItem{};
      it.text[kColLabel] = g_members[rows].label;
      it.value[kColState] = static_cast<int32_t>(g_members[rows].state);
      it.text[kColState] = state_text(sd, g_members[rows].state);
      it.range[kColAction] = {kActNone, kActDelete};
      set_action(sd, it, kActNone);
      ++rows;
    }
    if (rows > 4) {
      COM_DBG("curr exceeds the maximum raid disks of (JMB393) per SATA port.\n");
      break;
    }
  }
  g_list.items = g_rows;
  g_list.col_cnt = 3;
  g_list.width[kColLabel] = 20;
  g_list.width[kColState] = 8;
  g_list.width[kColAction] = 8;
  g_list.kind[kColLabel] = g_list.kind[kColState] = kListColFixedText;
  g_list.no_select[kColLabel] = g_list.no_select[kColState] = 1;
  g_list.col_sel = kColAction;
  g_list.count = rows;
  // Keeps the selection across a rebuild while its row exists. An empty list selects 0, which
  // wrap() and raid_action() turn down because count is 0.
  if (g_list.sel < 0 || g_list.sel >= rows) g_list.sel = 0;
  headers(sd);
  UpdateCurrList(sd, &g_list);
  return 1;
}

int32_t wrap(StateDesc* sd) {
  if (g_list.sel < 0 || g_list.sel >= g_list.count) return 1;
  ListItem& row = g_rows[g_list.sel];
  int v = row.value[kColAction];
  // The action runs in a ring: 3 becomes none, and -1 becomes delete.
  if (v > kActDelete) v = kActNone;
  if (v < kActNone) v = kActDelete;
  set_action(sd, row, v);
  row.text[kColState] = state_text(sd, static_cast<uint32_t>(row.value[kColState]));
  return 1;
}

int32_t raid_action(int mon, StateDesc* sd) {
  if (g_list.sel < 0 || g_list.sel >= g_list.count) return 1;
  ListItem& row = g_rows[g_list.sel];
  const int a = row.value[kColAction];
  // The choice is copied and then reset, so whichever way the call ends the row is back at no
  // action.
  set_action(sd, row, kActNone);
  const jmb393_disk_info& m = g_members[g_list.sel];
  // The first character of the label is the port digit, 0 to 3. An empty label, as left by the
  // clearing event, stops here.
  const char c = m.label[0];
  if (c < '0' || c > '3') {
    printf("Impossible SATA Port number.\n");
    return 1;
  }
  const int port = c - '0';
  if (a == kActNone) return 1;
  const bool create = a == kActCreate;
  // Create needs a plain disk and delete needs a RAID member. Both are checked before the
  // controller is touched.
  if (create && m.state != kPlainDisk) {
    printf("%s:%d It's already a member of a RAID.\n", __FILE__, __LINE__);
    return 1;
  }
  if (!create && m.state == kPlainDisk) {
    printf("%s:%d Not a member of a RAID yet.\n", __FILE__, __LINE__);
    return 1;
  }
  // Shown before the controller call, because the call runs on this same path and the list is not
  // rebuilt until it returns.
  OsdShowMessageBox(mon, 1, 10, 0x40000, 0, "%s",
                    create ? "Create RAID device\nPlease wait!" : "Delete RAID device\nPlease wait!");
  const int rc = create ? JMB393_CreateRaid(port) : JMB393_DeleteRaid(port);
  // This result leaves the list as it was and waits for a key. Other results, failures included,
  // fall through to a rebuild that shows what the controller now reports.
  if (rc == -2) {
    OsdShowMessageBox(mon, 0, 2, 0x10, 0, "%s",
                      create ? "Unable to create RAID Device\nRemove first RAID HDD from database\nAnd try again"
                             : "Unable to delete RAID device\nRemove the RAID from database\nAnd try again");
    if (mon >= 0 && mon < kMaxMonitors) {
      MonDesc& md = sd->mon[mon];
      md.prev_state = md.cur_state.load();
      md.cur_state = &StateFunc_AnyKeyReturn;
    }
    return 99;
  }
  build(sd);
  return 1;
}

}  // namespace

int32_t Callback_Raid(int mon, int event, StateDesc* sd, OptDesc* opt, int arg, int w1, int w2) {
  (void)opt, (void)arg, (void)w1, (void)w2;
  if (!sd || !sd->pCfg) return 1;
  // Runs on each event so that the column titles follow the current language.
  headers(sd);
  switch (event) {
    case 0x4000:
      memset(g_members, 0, sizeof g_members);
      return 1;
    case kOptEvEnter:
      return build(sd);
    case kOptEvLeave:
      update_disk_size(sd, nullptr);
      return 1;
    case kOptEvListUp:
    case kOptEvListDown:
      return wrap(sd);
    case kOptEvListConfirm:
      return raid_action(mon, sd);
    case kOptEvDisplayText:
      update_disk_size(sd, opt);
      return 1;
    default:
      return 1;
  }
}

ListDesc* MENU_RaidList() { return &g_list; }
