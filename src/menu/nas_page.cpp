/*
 * Runs the NAS page: it searches for units on eth1, lists them, shows their details and adds,
 * removes or formats them. Entering takes the check mutex and builds the unit, cache and row
 * arrays, which share one index; leaving gives all of it back. List events adjust a cell, and
 * confirming a cell acts on the selected unit. Disk work is stopped before mounts are changed and
 * started again afterwards. Formatting needs two passes through the callback, with the user's
 * answer in between.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/net_info.h"
#include "common/state/state_desc.h"
#include "common/system_log.h"
#include "board/osd_text_rec.h"
#include "core/disk_seq.h"
#include "disk/format_progress.h"
#include "disk/nas.h"
#include "menu/callback_database.h"
#include "menu/disk_size.h"
#include "menu/menu_records.h"
#include "menu/storage_pages.h"
#include "store/mount_table.h"
#include "store/storage_change.h"
#include "ui/cmd_thread.h"
#include "ui/gui_presence.h"
#include "ui/menu_draw.h"
#include "ui/menu_tables.h"
#include "ui/msg_box.h"
#include "ui/play_keys.h"
#include "ui/state_keys.h"
#include "ui/state_table.h"

namespace {

constexpr int kMsgMismatch = 19, kMsgBusy = 20, kMsgBusyFmt = 21, kMsgFormatOk = 25, kMsgFormatFail = 26,
              kMsgDestBusy = 34, kMsgDevName = 100, kMsgActive = 101, kMsgAction = 102, kMsgDetail = 118,
              kMsgDetailTitle = 119, kMsgSearching = 120, kMsgRetrieving = 121, kMsgAddFailed = 122, kMsgIp = 123,
              kMsgPort = 124, kMsgNetmask = 125, kMsgStorageFmt = 201, kMsgStorageHead = 202,
              kMsgStorageCols = 203, kMsgNoStorage = 204, kMsgAskFormat = 230;
constexpr uint32_t kLogDiskFmt = 0x04000004, kLogFailAdd = 0x0400000E, kLogFailDel = 0x0400000F,
                   kLogFailFmt = 0x04000010;
constexpr int kColName = 0, kColActive = 1, kColDetail = 2, kColAction = 3;
constexpr int kActNone = 0, kActAdd = 1, kActRemove = 2, kActFormat = 3;
constexpr int kFormatFailed = 300;

UnitInfo* g_units = nullptr;
tNASMDCache* g_caches = nullptr;
int g_n = 0;
ListItem* g_rows = nullptr;
ListDesc g_list;
bool g_held = false;  // the check mutex, taken once per visit

// A language the message table does not have falls back to 0, which keeps the text lookups inside
// their tables.
int lang(const StateDesc* sd) { return sd->pCfg->raw[kCfgLanguage] < kMsgLanguages ? sd->pCfg->raw[kCfgLanguage] : 0; }
// The table holds two cells of 5 bytes per language, no before yes. Yes in language 1 is at (1 * 2
// + 1) * 5 = 15.
const char* yes_no(int l, int v) { return g_YesNoOpts + (l * 2 + (v ? 1 : 0)) * 5; }
const char* action_text(int l, int a) { return g_DiskActionTexts[l][a]; }

// Saves the current state before replacing it, so that a key press can lead back to it.
void any_key_return(int mon, StateDesc* sd) {
  if (mon < 0 || mon >= kMaxMonitors) return;
  MonDesc& m = sd->mon[mon];
  m.prev_state = m.cur_state.load();
  m.cur_state = &StateFunc_AnyKeyReturn;
}
// With an argument, fmt is a format for one string. Without one it is printed as plain text, so a
// percent sign in it does no harm.
void notice(int mon, StateDesc* sd, const char* fmt, const char* arg = nullptr) {
  any_key_return(mon, sd);
  if (arg) OsdShowMessageBox(mon, 1, 2, 0x10, 0, fmt, arg);
  else OsdShowMessageBox(mon, 1, 2, 0x10, 0, "%s", fmt);
}
// Packs the unit's address into the single word that a log entry carries.
uint32_t log_value(const UnitInfo& u) {
  uint8_t b[4] = {};
  NAS_IP_Str_To_Bytes(u.ip, b);
  return rd_be32(b, 0);
}
bool mounted(const char* src) {
  char mp[256] = {};
  return get_mount_point_by_dev(src, mp, nullptr) == 1;
}
// Storage i's NFS source into src (256 bytes); false when it has none.
bool source_of(int k, int i, char* src) { return NAS_Get_MD_Mount_Src(&g_units[k], i, src, &g_caches[k]) > 0; }

void headers(const StateDesc* sd) {
  const int l = lang(sd);
  g_list.header[kColName] = MsgTable[l][kMsgDevName];
  g_list.header[kColActive] = MsgTable[l][kMsgActive];
  g_list.header[kColDetail] = MsgTable[l][kMsgDetail];
  g_list.header[kColAction] = MsgTable[l][kMsgAction];
}

void set_active(const StateDesc* sd, ListItem& row, int v) {
  row.value[kColActive] = v;
  row.text[kColActive] = yes_no(lang(sd), v);
}
void set_action(const StateDesc* sd, ListItem& row, int a) {
  row.value[kColAction] = a;
  row.text[kColAction] = action_text(lang(sd), a);
}

// Can be called with nothing held: the flag guards the mutex, and free accepts null. The storage
// data inside each cache goes before the cache array that points to it. Clearing the count keeps
// the list from offering rows that are gone.
void release() {
  if (g_held) NAS_CheckRelease();
  g_held = false;
  for (int k = 0; k < g_n && g_caches; ++k) NAS_Free_All_MD(g_caches[k].md);
  free(g_caches);
  free(g_units);
  free(g_rows);
  g_caches = nullptr;
  g_units = nullptr;
  g_rows = nullptr;
  g_n = 0;
  g_list.count = 0;
}

int32_t enter(int mon, StateDesc* sd) {
  // Returning from a notice box enters the page again. The list and the mutex are kept then, and
  // no new search is made.
  if (mon >= 0 && mon < kMaxMonitors && keys::in_state(sd->mon[mon], kStateAnyKeyReturnIdx)) return 2;
  // Drops whatever an earlier visit still holds, the mutex included, so that the hold below is
  // taken just once.
  release();
  NAS_CheckHold();
  g_held = true;
  OsdShowMessageBox(mon, 1, 10, 0x40000, 0, "%s", UI_Msg(sd, kMsgSearching));
  UnitInfo* units = nullptr;
  const int n = NAS_Search_All_NAS("eth1", &units);
  COM_DBG("[%s() %d] Found %d Possible NAS devices\n", __func__, __LINE__, n);
  g_units = units;
  g_n = n > 0 && units ? n : 0;
  // The extra element keeps the size above zero, so a null result means that memory ran out even
  // when no unit was found.
  g_caches = static_cast<tNASMDCache*>(calloc(static_cast<size_t>(g_n) + 1, sizeof(tNASMDCache)));
  g_rows = static_cast<ListItem*>(calloc(static_cast<size_t>(g_n) + 1, sizeof(ListItem)));
  if (!g_caches || !g_rows) g_n = 0;
  for (int k = 0; k < g_n; ++k) {
    nas_fill_list_row(lang(sd), &g_units[k], &g_rows[k], &g_caches[k]);
    // Stepping through the actions offers none, add and remove; format lies outside this range.
    g_rows[k].range[kColAction] = {kActNone, kActRemove};
  }
  g_list.items = g_rows;
  g_list.col_cnt = 4;
  g_list.width[kColName] = 15;
  g_list.width[kColActive] = g_list.width[kColDetail] = g_list.width[kColAction] = 7;
  g_list.kind[kColName] = g_list.kind[kColActive] = kListColFixedText;
  g_list.no_select[kColName] = g_list.no_select[kColActive] = 1;
  // On these two brands the details and action columns are locked, unless the schedule is off and
  // the disk-full state is 3.
  const bool locked = (sd->brand_id == 0xFE || sd->brand_id == 5) &&
                      !((rd_be32(sd->pCfg->raw, kCfgRecMode) & kRecModeSchedOff) && sd->disk_full_state == 3);
  g_list.no_select[kColDetail] = g_list.no_select[kColAction] = locked ? 1 : 0;
  g_list.no_edit = locked ? 1 : 0;
  g_list.col_sel = kColDetail;
  g_list.count = g_n;
  // The selection survives between visits as long as the new list still has that row.
  if (g_list.sel < 0 || g_list.sel >= g_n) g_list.sel = 0;
  UpdateCurrList(sd, &g_list);
  return 2;
}

// The NAS's own state words, shortened for the details box.
const char* short_state(const char* s) {
  // The match is exact. Both "Active" and "Running" come out as "Running".
  static const struct {
    const char* in;
    const char* out;
  } kWords[] = {{"Stopped", "Stopped"}, {"Running", "Running"},   {"Active", "Running"},
                {"Formating", "Format"}, {"Recovering", "Recover"}, {"Resyncing", "Resync"},
                {"Inactive", "InA"},     {"Not available", "NA"}};
  for (const auto& w : kWords)
    if (strcmp(s, w.in) == 0) return w.out;
  return "Unknow";
}

// The cell works as a button: it goes back to "no" at once, and only a "yes" opens the box.
int32_t details(int mon, StateDesc* sd, ListItem& row, int k) {
  const int was = row.value[kColDetail];
  row.value[kColDetail] = 0;
  row.text[kColDetail] = yes_no(lang(sd), 0);
  if (!was) return 2;
  OsdShowMessageBox(mon, 1, 10, 0x40000, 0, "%s", UI_Msg(sd, kMsgRetrieving));
  const UnitInfo& u = g_units[k];
  char text[1024];
  size_t at = 0;
  auto add = [&](const char* fmt, auto... a) {
    // snprintf returns the length the text would have needed, so the offset can pass the end of
    // the buffer. The test then stops further writes, and the remaining size never wraps below
    // zero.
    if (at < sizeof text) at += static_cast<size_t>(snprintf(text + at, sizeof text - at, fmt, a...));
  };
  add("%s\n", UI_Msg(sd, kMsgDetailTitle));
  add("%s: %.32s\n", UI_Msg(sd, kMsgDevName), u.name);
  add("%s: %.16s\n", UI_Msg(sd, kMsgIp), u.ip);
  add("%s: %.8s\n", UI_Msg(sd, kMsgPort), u.trigger_port);
  add("%s: %.16s\n", UI_Msg(sd, kMsgNetmask), u.netmask);
  add("%s\n", UI_Msg(sd, kMsgStorageHead));
  add("%s\n", UI_Msg(sd, kMsgStorageCols));
  // The getter fills its outputs in key order: capacity, free space, status.
  const uint64_t mask = NAS_BIT(NAS_KEY_MDCAPACITYBYTE) | NAS_BIT(NAS_KEY_MDFREESPACEBYTE) | NAS_BIT(NAS_KEY_MDSTATUS);
  for (int i = 0; i < kNASStorages; ++i) {
    unsigned long long total = 0, free_b = 0;
    char status[sizeof(tNASMDInfo::mdstatus)] = {};
    // A storage that gives no data is left out of the table; the others keep their own numbers.
    if (NAS_Getmd(&u, i, &g_caches[k], mask, "%llu %llu %s", &total, &free_b, status) <= 0) continue;
    char free_t[32] = {}, total_t[32] = {};
    NAS_Convert_Storage_Size_Unit(free_b, 0, 5, free_t);
    NAS_Convert_Storage_Size_Unit(total, 0, 5, total_t);
    add("    S%d%9s%11s%12s\n", i + 1, short_state(status), free_t, total_t);
  }
  OsdShowMessageBox(mon, 1, 3, 0x10, 0, "%s", text);
  any_key_return(mon, sd);
  return 99;
}

// Storages from..3 out of the store; true when every one left.
bool remove_from(int k, int from) {
  bool ok = true;
  for (int i = from; i < kNASStorages; ++i) {
    char src[256] = {};
    // Storages without a source or not mounted are passed over and do not count as failures.
    if (!source_of(k, i, src) || !mounted(src)) continue;
    rm_dev_from_mt(src);
    // Whether the storage left is read from the mount lookup. Its database entry is deleted only
    // once the mount is gone.
    if (mounted(src)) ok = false;
    else NAS_Del_NAS_DB(&g_units[k]);
  }
  return ok;
}
// Storages 0..upto-1 back out of the store after a failed add.
void take_back(int k, int upto) {
  for (int i = 0; i < upto; ++i) {
    char src[256] = {};
    if (!source_of(k, i, src) || !mounted(src)) continue;
    rm_dev_from_mt(src);
    if (!mounted(src)) NAS_Del_NAS_DB(&g_units[k]);
  }
}

// Mounts the unit's storages that are not mounted yet, all or nothing: if one fails, those before
// it are taken out again.
int32_t add_unit(int mon, StateDesc* sd, ListItem& row, int k) {
  UnitInfo& u = g_units[k];
  const uint32_t lv = log_value(u);
  const int ready = NAS_ALL_MD_IS_Ready(&u);
  // 0 means ready and -1 that the unit has no storage; other values are reported as busy.
  if (ready != 0) {
    notice(mon, sd, UI_Msg(sd, ready == -1 ? kMsgNoStorage : kMsgDestBusy));
    system_log_add(kLogFailAdd, lv);
    return 99;
  }
  bool stopped = false;
  int failed = -1, valid = 0;
  for (int i = 0; i < kNASStorages; ++i) {
    char src[256] = {};
    if (!source_of(k, i, src) || mounted(src)) continue;
    // Done for the first storage to be added only. The ownership check comes before the stop, so a
    // unit in use elsewhere is refused without interrupting recording.
    if (!stopped) {
      tMountRecord rec{};
      if (read_mount_record_mac(src, &rec) == -1) {
        if (rec.state == kMrInUse) {
          COM_DBG("MAC checking failed and the NAS is mounted by someone else\n");
          notice(mon, sd, UI_Msg(sd, kMsgAddFailed), u.name);
          system_log_add(kLogFailAdd, lv);
          COM_DBG("we don't even stop recording for adding\n");
          return 2;
        }
        COM_DBG("MAC checking failed but the NAS is already removed");
      }
      DVR_HdStopSequence(0, lv);
      stopped = true;
    }
    valid = mount_valid_check(src, nullptr);
    if (valid == 0) add_dev_to_mt(src, 1);
    else COM_DBG(valid == -2 ? "Model doesn't match!!" : "error happens while mount valid checking");
    COM_DBG("[%s() %d] valid nas = %d\n", __func__, __LINE__, valid);
    char mp[256] = {};
    // Success is judged by the mount point, which also catches a storage that passed the check but
    // did not mount.
    if (get_mount_point_by_dev(src, mp, nullptr) != 1) {
      set_active(sd, row, 0);
      failed = i;
      break;
    }
    NAS_Add_NAS_DB(&u, src, mp);
    NAS_SaveID(mp, &u);
  }
  // Still not stopped means there was nothing to add: each storage was already mounted or had no
  // source. The start sequence must not run then.
  if (!stopped) {
    COM_DBG("we don't even stop recording for adding\n");
    return 2;
  }
  if (failed > 0) {
    COM_DBG("------- %d storage has been added -----\n", failed);
    take_back(k, failed);
  }
  // Runs after the take-back, so recording starts again on the final set of mounts.
  DVR_HdStartSequence(2);
  if (failed < 0) {
    set_active(sd, row, 1);
    return 2;
  }
  if (failed == 0) COM_DBG("------- none of storage has been added -------\n");
  // The loop ended at the storage that failed, so valid still holds that storage's result; -2 is a
  // model mismatch.
  if (valid == -2) notice(mon, sd, UI_Msg(sd, kMsgMismatch));
  else notice(mon, sd, UI_Msg(sd, kMsgAddFailed), u.name);
  system_log_add(kLogFailAdd, lv);
  return 99;
}

// Looks for a mounted storage first. If there is none, only the "active" cell is corrected and
// recording goes on undisturbed.
int32_t remove_unit(int mon, StateDesc* sd, ListItem& row, int k) {
  int first = -1;
  for (int i = 0; i < kNASStorages && first < 0; ++i) {
    char src[256] = {};
    if (source_of(k, i, src) && mounted(src)) first = i;
  }
  if (first < 0) {
    set_active(sd, row, 0);
    return 2;
  }
  const uint32_t lv = log_value(g_units[k]);
  DVR_HdStopSequence(1, lv);
  // The pause lies between stopping the disk work and the first unmount; a storage that is still
  // mounted after its removal makes the whole action fail.
  CLK_SleepMs(5000);
  const bool ok = remove_from(k, first);
  // Needed on both outcomes, as recording would otherwise stay stopped after a failed removal.
  DVR_HdStartSequence(3);
  if (!ok) {
    set_active(sd, row, 1);
    notice(mon, sd, UI_Msg(sd, kMsgBusy));
    system_log_add(kLogFailDel, lv);
    return 99;
  }
  set_active(sd, row, 0);
  return 2;
}

// Polls the unit's format once a second until it reports the end; a
// percentage that stays put for the limit counts as a failed format, so
// the command thread and recording are never held for good.
int wait_format(const UnitInfo& u, int k, int i) {
  int64_t since = CLK_MonoMs();
  int last = -1;
  for (;;) {
    const int st = NAS_GetFormatStatus(&u, &g_caches[k], i);
    // 100 or more ends the wait. The caller treats 300 as failure, the same value a stalled format
    // returns.
    if (st >= 100) return st;
    // A change from 40 to 41 restarts the stall clock, while a repeated 41 lets it run on. A
    // negative status is not shown as progress but is timed in the same way.
    if (st != last) {
      last = st;
      since = CLK_MonoMs();
      if (st >= 0) set_format_progress(static_cast<uint32_t>(st));
    } else if (CLK_MonoMs() - since >= int64_t{kNasFormatStallSeconds} * 1000) {
      COM_DBG("Storage %d format stuck at %d%%\n", i + 1, st);
      return kFormatFailed;
    }
    CLK_SleepMs(1000);
  }
}

// Runs once to ask and once more with the answer. The first pass finds no answer, puts up the
// question and returns; the second finds "no" and gives up, or "yes" and does the work.
int32_t format_unit(int mon, StateDesc* sd, ListItem& row, int k) {
  int& answer = MENU_NasAnswer();
  UnitInfo& u = g_units[k];
  const uint32_t lv = log_value(u);
  if (answer == kAnswerNo) {
    answer = kAnswerNone;
    set_action(sd, row, kActNone);
    return 1;
  }
  if (answer == kAnswerYes) set_action(sd, row, kActNone);
  // Checked on both passes, because the unit may have become busy while the question was open.
  const int ready = NAS_ALL_MD_IS_Ready(&u);
  if (ready != 0) {
    notice(mon, sd, UI_Msg(sd, ready == -1 ? kMsgNoStorage : kMsgDestBusy));
    system_log_add(kLogFailFmt, lv);
    answer = kAnswerNone;
    return 99;
  }
  if (answer == kAnswerNone) {
    // The confirm state takes over the keys; the state before it is kept for the way back.
    if (mon >= 0 && mon < kMaxMonitors) {
      MonDesc& m = sd->mon[mon];
      m.prev_state = m.cur_state.load();
      m.cur_state = &StateFunc_DbConfirmC;
    }
    OsdShowMessageBox(mon, 1, 2, 0x100008, 0, "%s", UI_Msg(sd, kMsgAskFormat));
    return 99;
  }
  // The answer is used up before the work starts, so a later format has to ask again.
  answer = kAnswerNone;
  int count = 0, remove_failed = -1;
  bool was_in[kNASStorages] = {};
  bool removed = false;
  for (int i = 0; i < kNASStorages && remove_failed < 0; ++i) {
    char src[256] = {};
    if (!source_of(k, i, src)) continue;
    // The first storage with a source stops the disk work, once for the whole unit. A unit without
    // one never stops it, which is why the exit for a count of 0 needs no restart.
    if (count++ == 0) {
      DVR_HdStopSequence(1, lv);
      CLK_SleepMs(5000);
    }
    if (!mounted(src)) continue;
    // Remembered before the unmount, because it decides whether the storage stays in the store
    // after formatting.
    was_in[i] = true;
    rm_dev_from_mt(src);
    if (mounted(src)) remove_failed = i;
    else NAS_Del_NAS_DB(&u), removed = true;
  }
  if (count == 0) {
    COM_DBG("none of storage could be formatted\n");
    notice(mon, sd, UI_Msg(sd, kMsgFormatFail));
    system_log_add(kLogFailFmt, lv);
    return 99;
  }
  // A storage that could not be unmounted is still in use, so nothing is formatted and the disk
  // work starts again.
  if (remove_failed >= 0) {
    COM_DBG("removing failed for storage %d\n", remove_failed + 1);
    DVR_HdStartSequence(3);
    notice(mon, sd, UI_Msg(sd, kMsgBusyFmt));
    system_log_add(kLogFailDel, lv);
    return 99;
  }
  if (removed) COM_DBG("we will readd storage back later\n");
  bool format_failed = false;
  int add_failed = -1;
  for (int i = 0; i < count && i < kNASStorages && !format_failed; ++i) {
    char src[256] = {};
    if (!source_of(k, i, src)) continue;
    system_log_add(kLogDiskFmt, lv);
    char box[128];
    snprintf(box, sizeof box, UI_Msg(sd, kMsgStorageFmt), i + 1);
    OsdShowMessageBox(mon, DVR_IsGuiMode(mon, kGuiOwns) ? 0 : 1, 10, 0x40000, 0x100, "%s", box);
    if (NAS_Format(&u, &g_caches[k], i) != 1) {
      COM_DBG("Storage %d format failed\n", i + 1);
      format_failed = true;
      break;
    }
    // The progress bar follows this storage from here until it is unset, with wait_format
    // supplying the percentages in between.
    SetProgressBar(1, src, mon);
    set_format_progress(0);
    const int st = wait_format(u, k, i);
    CLK_SleepMs(1000);
    set_format_progress(100);
    UnsetProgressBar();
    if (st == kFormatFailed) {
      COM_DBG("Storage %d formatting failed\n", i + 1);
      format_failed = true;
    }
    add_dev_to_mt(src, 1);
    char mp[256] = {};
    if (get_mount_point_by_dev(src, mp, nullptr) != 1) {
      COM_DBG("Storage %d formated but adding failed\n", i + 1);
      if (was_in[i] && add_failed < 0) add_failed = i;
    } else {
      NAS_Add_NAS_DB(&u, src, mp);
      NAS_SaveID(mp, &u);
      // The mount was needed to save the unit's ID. A storage that was not in the store before is
      // taken out again, and so is one that follows a failed add.
      if (!was_in[i] || add_failed >= 0) {
        rm_dev_from_mt(src);
        if (!mounted(src)) NAS_Del_NAS_DB(&u);
      }
    }
  }
  DVR_OsdClearAll(mon);
  if (add_failed >= 0) {
    set_active(sd, row, 0);
    // Also removes the storages mounted before the failed one, so the unit does not stay half in
    // the store.
    take_back(k, add_failed + 1);
  }
  if (!format_failed) {
    if (add_failed >= 0) {
      char text[512];
      snprintf(text, sizeof text, "%s\n", UI_Msg(sd, kMsgFormatOk));
      // The second message is appended behind the first. The first write is cut to fit, so at
      // least one byte is left for the terminator.
      const size_t used = strlen(text);
      snprintf(text + used, sizeof text - used, UI_Msg(sd, kMsgAddFailed), u.name);
      notice(mon, sd, text);
      system_log_add(kLogFailAdd, lv);
    } else {
      notice(mon, sd, UI_Msg(sd, kMsgFormatOk));
    }
  } else {
    notice(mon, sd, UI_Msg(sd, kMsgFormatFail));
    system_log_add(kLogFailFmt, lv);
  }
  DVR_HdStartSequence(3);
  return 99;
}

int32_t action(int mon, StateDesc* sd, ListItem& row, int k) {
  const int a = row.value[kColAction];
  // The cell returns to "none" before the action runs. A format keeps its value until the question
  // is answered, so that confirming the row again leads back to format_unit.
  if (a != kActFormat) set_action(sd, row, kActNone);
  switch (a) {
    case kActAdd:
      return add_unit(mon, sd, row, k);
    case kActRemove:
      return remove_unit(mon, sd, row, k);
    case kActFormat:
      return format_unit(mon, sd, row, k);
    default:
      return 2;
  }
}

}  // namespace

// Only storage 0 decides whether the unit shows as active. The name cell points into the unit
// record, so the units have to live as long as the rows.
void nas_fill_list_row(int lang, UnitInfo* unit, ListItem* row, tNASMDCache* cache) {
  if (!unit || !row) return;
  *row = ListItem{};
  row->text[kColName] = unit->name;
  char src[256] = {};
  const int active = NAS_Get_MD_Mount_Src(unit, 0, src, cache) > 0 && mounted(src) ? 1 : 0;
  row->value[kColActive] = active;
  row->text[kColActive] = yes_no(lang, active);
  row->text[kColDetail] = yes_no(lang, 0);
  row->range[kColDetail] = {0, 1};
  row->text[kColAction] = action_text(lang, kActNone);
}

int32_t Callback_NAS(int mon, int event, StateDesc* sd, OptDesc* opt, int arg, int w1, int w2) {
  (void)opt, (void)arg, (void)w1, (void)w2;
  if (!sd || !sd->pCfg) return 2;
  // Set again on each event, so the column titles follow a change of language.
  headers(sd);
  const int k = g_list.sel;
  // Null when the list is empty or the selection lies outside it; the list events below then do
  // nothing.
  ListItem* row = k >= 0 && k < g_list.count && g_rows ? &g_rows[k] : nullptr;
  switch (event) {
    case kOptEvEnter:
      return enter(mon, sd);
    case kOptEvLeave:
      COM_DBG("[%s() %d] ACT_MENU_EXIT, total_nas=%d\n", __func__, __LINE__, g_n);
      release();
      update_disk_size(sd, nullptr);
      return 1;
    case kOptEvListUp:
    case kOptEvListDown:
      if (!row) return 2;
      if (g_list.col_sel == kColDetail) {
        int& v = row->value[kColDetail];
        // The two-way cell wraps: 2 becomes 0 and -1 becomes 1.
        v = v > 1 ? 0 : v < 0 ? 1 : v;
        row->text[kColDetail] = yes_no(lang(sd), v);
      } else if (g_list.col_sel == kColAction) {
        int v = row->value[kColAction];
        // A value stepped past either end wraps as well: 3 becomes none and -1 becomes remove.
        v = v > kActRemove ? kActNone : v < kActNone ? kActRemove : v;
        set_action(sd, *row, v);
      }
      return 2;
    case kOptEvListConfirm:
      if (!row) return 2;
      if (g_list.col_sel == kColDetail) return details(mon, sd, *row, k);
      if (g_list.col_sel == kColAction) return action(mon, sd, *row, k);
      return 2;
    default:
      return 2;
  }
}

// The rows exist only between entering and leaving the page, so callers must go by the count,
// which is 0 after release.
ListDesc* MENU_NasList() { return &g_list; }
