/*
 * Runs the disk and network-share pages of the menu: it lists drives, adds them to and removes
 * them from the store, repairs and formats them, and mounts shares entered by hand.
 * Callback_Database sorts menu events by record and hands them to the disk or share helpers.
 * Repair and format take two passes through disk_action: the first puts up a question, then the
 * question routine stores the answer in a global, restores the earlier state and calls the
 * callback again, and the second pass acts on the answer. Disk work is bracketed by a stop and a
 * start of recording, except that a successful repair ends in a reboot.
 */
#include "menu/callback_database.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "common/clock.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/disk_space.h"
#include "common/net_info.h"
#include "common/process_runner.h"
#include "common/state/keymap.h"
#include "common/state/state_desc.h"
#include "common/system_log.h"
#include "board/osd_text_rec.h"
#include "core/alarm_out.h"
#include "core/buzzer.h"
#include "core/config_accessors.h"
#include "core/disk_seq.h"
#include "core/prog_exit.h"
#include "disk/disk_mount.h"
#include "disk/disk_repair.h"
#include "disk/format_hd.h"
#include "disk/format_progress.h"
#include "disk/nas.h"
#include "disk/smart.h"
#include "disk/zero_fill.h"
#include "menu/disk_size.h"
#include "menu/menu_records.h"
#include "menu/page_ops.h"
#include "store/disk_discovery.h"
#include "store/mount_table.h"
#include "store/storage_change.h"
#include "ui/cmd_thread.h"
#include "ui/gui_presence.h"
#include "ui/menu_draw.h"
#include "ui/menu_tables.h"
#include "ui/msg_box.h"
#include "ui/opt_index.h"
#include "ui/play_keys.h"
#include "ui/state_keys.h"
#include "ui/state_table.h"

namespace {

using namespace menu_rec;

constexpr int kMsgMismatch = 19, kMsgBusy = 20, kMsgBusyFmt = 21, kMsgRepairing = 22, kMsgFormatting = 24,
              kMsgFormatOk = 25, kMsgFormatFail = 26, kMsgDevName = 100, kMsgActive = 101, kMsgAction = 102,
              kMsgInitDb = 114, kMsgAddFailed = 122, kMsgAskRepair = 161, kMsgAskFormat = 230,
              kMsgRepairFail = 245, kMsgRepairHint = 246;
constexpr const char* kCorruptText =
    "Filesystem is corrupted and cannot be added\nPlease format this drive first!";

// Event-log codes.
constexpr uint32_t kLogDiskScan = 0x04000003, kLogDiskFmt = 0x04000004, kLogLevelFmt = 0x04000008,
                   kLogFailScan = 0x0400000D, kLogFailAdd = 0x0400000E, kLogFailDel = 0x0400000F,
                   kLogFailFmt = 0x04000010, kLogPassScan = 0x04000011;

constexpr int32_t kNeedsFormat = INT32_MIN;  // the status word's top bit
// The values serve both as the index into g_DiskActionTexts and as the range a row steps through,
// so their order matters: a list that ends at kActRepair never reaches kActLowFmt.
constexpr int kActNone = 0, kActAdd = 1, kActRemove = 2, kActFormat = 3, kActRepair = 4, kActLowFmt = 5;
constexpr int kColName = 0, kColTemp = 1, kColActive = 2, kColAction = 3;
constexpr int kMaxDisks = 32;
constexpr uint32_t kExitReboot = 0xFF000003;
constexpr size_t kCfgPurgeMark = kCfgReactFileNo;  // 2608-2615

// One disk list with the storage behind it. dev_no and temp run parallel to rows: entry i of each
// belongs to row i, and build_list fills them together.
struct DiskPage {
  ListDesc list;
  ListItem rows[kMaxDisks];
  uint32_t dev_no[kMaxDisks];
  char temp[kMaxDisks][8];
};
// Static, because the list pointers given to UpdateCurrList and returned by MENU_DiskList are used
// after the call that built them.
DiskPage g_int, g_ext;
int g_disk_n = 0;  // rows of the descriptor's disk list, for the key handlers
// The answers outlive a single call: the question routine sets one, and the action it belongs to
// reads it on the next pass and puts it back to kAnswerNone so that the question is asked again
// next time.
int g_ans_repair = kAnswerNone, g_ans_format = kAnswerNone, g_ans_nas = kAnswerNone;

bool valid_mon(int mon) { return mon >= 0 && mon < kMaxMonitors; }
// A language byte outside the message tables falls back to language 0, so the result can index
// MsgTable and g_DiskActionTexts directly.
int lang(const StateDesc* sd) { return sd->pCfg->raw[kCfgLanguage] < kMsgLanguages ? sd->pCfg->raw[kCfgLanguage] : 0; }
// The table is flat, with 5 characters per cell and two cells per language, No before Yes. For
// language 1 and a true v the offset is (1 * 2 + 1) * 5 = 15.
const char* yes_no(const StateDesc* sd, int v) { return g_YesNoOpts + (lang(sd) * 2 + (v ? 1 : 0)) * 5; }
const char* action_text(const StateDesc* sd, int a) { return g_DiskActionTexts[lang(sd)][a]; }
// The low-level format is offered on model 104; the other models stop at repair.
int top_action(const StateDesc* sd) { return sd->model_id == 104 ? kActLowFmt : kActRepair; }

// Saves the present state in prev_state before replacing it, so there is a state to go back to
// once the key arrives.
void any_key_return(int mon, StateDesc* sd) {
  if (!valid_mon(mon)) return;
  MonDesc& m = sd->mon[mon];
  m.prev_state = m.cur_state.load();
  m.cur_state = &StateFunc_AnyKeyReturn;
}
// Same exchange for a question state. confirm() relies on prev_state holding the page's state,
// since it swaps the two back when the answer is given.
void enter_state(int mon, StateDesc* sd, const StateRoutine* s) {
  if (!valid_mon(mon)) return;
  MonDesc& m = sd->mon[mon];
  m.prev_state = m.cur_state.load();
  m.cur_state = s;
}
// A notice that waits for a key.
int32_t notice(int mon, StateDesc* sd, const char* text) {
  any_key_return(mon, sd);
  OsdShowMessageBox(mon, 1, 2, 0x10, 0, "%s", text);
  return 99;
}
// Waiting boxes keep what the front end shows beneath them.
void waiting(int mon, const char* text) {
  OsdShowMessageBox(mon, DVR_IsGuiMode(mon, kGuiOwns) ? 0 : 1, 10, 0x40000, 0x100, "%s", text);
}
void reboot(uint32_t flags) { PEX_CallOps()->ProgExitRoutine(kExitReboot, static_cast<int>(flags)); }

// Brands 0xFE and 5 leave the action column alone unless instant recording
// over the old data is on.
bool action_locked(const StateDesc* sd) {
  if (sd->brand_id != 0xFE && sd->brand_id != 5) return false;
  // Both conditions are needed to unlock the column: the mode bit set in the configuration and
  // disk_full_state equal to 3.
  return !((rd_be32(sd->pCfg->raw, kCfgRecMode) & kRecModeSchedOff) && sd->disk_full_state == 3);
}

// Reads the disk list afresh and clamps the count to 0..32. The loops below and the row arrays of
// DiskPage depend on that upper limit.
void refresh_disks(StateDesc* sd) {
  int n = 0;
  system_hd_list(sd->disk_list, &n);
  g_disk_n = n < 0 ? 0 : n > kMaxDisks ? kMaxDisks : n;
}

// Looks a disk up by device number, not by position, because a list row's index counts just one
// kind of disk while disk_list mixes both. Null when the device is no longer listed.
dev_list_entry* disk_by_dev(StateDesc* sd, uint32_t dev_no) {
  for (int i = 0; i < g_disk_n; ++i)
    if (sd->disk_list[i].dev_no == dev_no) return &sd->disk_list[i];
  return nullptr;
}

// Test-mounts every disk outside the store and marks those that hold a
// failed check.
void recheck_marks(StateDesc* sd) {
  // A mounted disk is not tested: its rc stays 0, which also clears a mark left from earlier. Of
  // the test results, just -4 sets the mark.
  for (int i = 0; i < g_disk_n; ++i) {
    dev_list_entry& r = sd->disk_list[i];
    int rc = 0;
    if (r.mounted != 'Y') {
      char part[32] = {};
      get_hd_data_partition(&r, part);
      rc = mount_valid_check(part, nullptr);
    }
    r.status = rc == -4 ? (r.status | kNeedsFormat) : (r.status & ~kNeedsFormat);
  }
}

// Writes at most 8 bytes including the terminator, the size of a DiskPage temp cell. When either
// SMART call fails the text stays empty and the column is blank.
void smart_temp(const char* dev, char* out) {
  AtaIdentify id{};
  SmartValues data{};
  int64_t t = 0;
  out[0] = '\0';
  if (SMART_GetDiskInfo(dev, &id, &data) == 1 && SMART_GetTemperature(&data, &t) == 0)
    snprintf(out, 8, "%lld%c", static_cast<long long>(t), 0x0C);
}

// Takes the titles from the current language. Callback_Database calls this on each event for a
// disk list, so a language change shows without rebuilding the rows.
void headers(StateDesc* sd, ListDesc& l) {
  const int lg = lang(sd);
  l.header[kColName] = MsgTable[lg][kMsgDevName];
  l.header[kColTemp] = "Temp.";
  l.header[kColActive] = MsgTable[lg][kMsgActive];
  l.header[kColAction] = MsgTable[lg][kMsgAction];
}

DiskPage& page_of(char kind) { return kind == 'I' ? g_int : g_ext; }

int32_t build_list(StateDesc* sd, char kind) {
  refresh_disks(sd);
  DiskPage& p = page_of(kind);
  ListDesc& l = p.list;
  int rows = 0;
  for (int i = 0; i < g_disk_n; ++i) {
    dev_list_entry& r = sd->disk_list[i];
    if (r.kind != kind) continue;
    if (kind == 'I') {
      COM_DBG("[%s() %d] dev_list[%d].model_name: %s[%s]\n", __func__, __LINE__, i, r.model, r.device_name);
      smart_temp(r.device_name, p.temp[rows]);
    } else {
      COM_DBG("[%s() %d] dev_list[%d].model_name: %s\n", __func__, __LINE__, i, r.model);
      // The precision limits the read to the field's own size, so temp_text needs no terminator.
      snprintf(p.temp[rows], sizeof p.temp[rows], "%.*s", static_cast<int>(sizeof r.temp_text), r.temp_text);
    }
    ListItem& it = p.rows[rows];
    it = ListItem{};
    it.text[kColName] = r.model;
    it.text[kColTemp] = p.temp[rows];
    const int in = r.mounted == 'Y';
    it.value[kColActive] = in;
    it.text[kColActive] = yes_no(sd, in);
    it.value[kColAction] = kActNone;
    it.text[kColAction] = action_text(sd, kActNone);
    it.range[kColAction] = {kActNone, top_action(sd)};
    // Remembers which device the row stands for; disk_action uses it to find the disk again after
    // a question has come between.
    p.dev_no[rows] = r.dev_no;
    ++rows;
  }
  l.items = p.rows;
  l.col_cnt = 4;
  l.width[kColName] = 17;
  l.width[kColTemp] = 5;
  l.width[kColActive] = 7;
  l.width[kColAction] = 7;
  // The loop stops before kColAction, so name, temperature and active state are fixed text and the
  // action is the one column left to select, unless the lock below closes it too.
  for (int c = kColName; c < kColAction; ++c) {
    l.no_select[c] = 1;
    l.kind[c] = kListColFixedText;
  }
  const bool locked = action_locked(sd);
  l.no_select[kColAction] = locked ? 1 : 0;
  l.no_edit = locked ? 1 : 0;
  l.col_sel = kColAction;
  l.count = rows;
  // The list may have shrunk since it was last shown, so a selection past the end goes back to the
  // first row. With no rows sel is 0 and count is 0, which current_row turns into null.
  if (l.sel >= rows || l.sel < 0) l.sel = 0;
  headers(sd, l);
  UpdateCurrList(sd, &l);
  return 2;
}

// Null for an empty list or a selection outside it; the callers then leave without doing anything.
ListItem* current_row(char kind) {
  ListDesc& l = page_of(kind).list;
  return l.sel >= 0 && l.sel < l.count ? &l.items[l.sel] : nullptr;
}

// Value and text are stored separately, so changing one without the other would show an action
// different from the one carried out.
void set_action(StateDesc* sd, ListItem* row, int a) {
  row->value[kColAction] = a;
  row->text[kColAction] = action_text(sd, a);
}

// Runs after the value has been stepped and makes it wrap round. With kActRepair (4) on top, a
// step up to 5 becomes 0 and a step down to -1 becomes 4. The text is refreshed in each case.
int32_t wrap_action(StateDesc* sd, char kind) {
  ListItem* row = current_row(kind);
  if (!row) return 2;
  int v = row->value[kColAction];
  if (v > top_action(sd)) v = kActNone;
  if (v < kActNone) v = top_action(sd);
  set_action(sd, row, v);
  return 2;
}

// Keeps the disk record and the row in step, so the page shows the change without building the
// list again.
void set_active(StateDesc* sd, ListItem* row, dev_list_entry* d, bool in) {
  d->mounted = in ? 'Y' : 'N';
  row->value[kColActive] = in;
  row->text[kColActive] = yes_no(sd, in);
}

// Runs the program with an argument vector, which has to end in a null pointer.
void swap(const char* prog, const char* part) {
  const char* argv[] = {prog, part, nullptr};
  COM_SystemArgv(argv, nullptr);
}

// Brands 0xFE and 5: a fresh disk starts without the purge state.
void clear_purge_state(StateDesc* sd) {
  if (sd->brand_id != 0xFE && sd->brand_id != 5) return;
  sd->purge_mark = 0;
  // With this at 0, action_locked() holds again for these brands the next time a list is built.
  sd->disk_full_state = 0;
  memset(sd->pCfg->raw + kCfgPurgeMark, 0, 8);
  set_disabled(kOptReactivation, true);
  set_value(kOptReactivation, 0);
  DVR_SetDiskAlarmState(0x200, 0);
  DVR_RelayOutControl(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1);
}

// A disk that also carries the export partition loses it first.
void release_export(const char* part) {
  char dev[128] = {};
  // The first 8 characters cover a disk name such as /dev/sda without the partition digit, so
  // /dev/sda1 and /dev/sda3 count as the same disk. A failed unmount is logged and the format goes
  // on.
  if (Dev_GetDevViaMount(dev, "/export") == 0 && strncmp(dev, part, 8) == 0 && Dev_uMount("/export") != 0)
    COM_DBG("Unable umount[%s] before format\n", "/export");
}

int32_t add_disk(int mon, StateDesc* sd, ListItem* row, dev_list_entry* d, const char* part, const char* swp,
                 int code) {
  // A disk already in the store is left alone, before recording is interrupted.
  if (d->mounted == 'Y') return 2;
  DVR_HdStopSequence(0, static_cast<uint32_t>(code));
  COM_DBG("[%s() %d] Adding HD to database, device=0x%08x\n", __func__, __LINE__, d->dev_no);
  // The count is taken before the add because success is judged by comparison: add_dev_to_mt has
  // to return more than this number. A failed test mount skips the add and leaves now at -1, which
  // ends in the failure branch.
  const int before = get_hd_quantity();
  const int test = mount_valid_check(part, nullptr);
  int now = -1;
  if (test == 0) now = add_dev_to_mt(part, 1);
  // Recording starts again before the result is examined, so both the failure and the success path
  // leave it running.
  DVR_HdStartSequence(2);
  if (now <= before) {
    any_key_return(mon, sd);
    // Only -2 from the test mount gives the mismatch text. The other failures, including an add
    // that did not raise the count, share the text that asks for a format.
    const char* text = test == -2 ? UI_Msg(sd, kMsgMismatch) : kCorruptText;
    OsdShowMessageBox(mon, 1, 2, 0x10, 0, "%s", text);
    if (test == -4) d->status |= kNeedsFormat;
    system_log_add(kLogFailAdd, static_cast<uint32_t>(code));
    return 99;
  }
  COM_DBG("[%s() %d] add_dev_to_mt() return %d.\n", __func__, __LINE__, now);
  set_active(sd, row, d, true);
  if (sd->pCfg->raw[kCfgPos] == 1 && MENU_PosOps()->POS_OpenDB(1, 0) == 0) MENU_PosOps()->POS_OpenFd();
  COM_DBG("%s:%d Turn on swap (%s).\n", __FILE__, __LINE__, swp);
  // Swap follows the disk: it is turned on once the disk is in the store, and remove_disk turns it
  // off after the disk has left.
  swap("/sbin/swapon", swp);
  return 2;
}

int32_t remove_disk(int mon, StateDesc* sd, ListItem* row, dev_list_entry* d, const char* part, const char* swp,
                    int code, int port) {
  // The reverse of add_disk, for disks in the store. A negative result from rm_dev_from_mt means
  // the disk stayed in, so its row and its swap are left as they were.
  if (d->mounted != 'Y') return 2;
  DVR_HdStopSequence(1, static_cast<uint32_t>(code));
  COM_DBG("[%s() %d] Remove HD from database, device=0x%08x, port%d\n", __func__, __LINE__, d->dev_no, port);
  const int rc = rm_dev_from_mt(part);
  DVR_HdStartSequence(3);
  if (rc < 0) {
    notice(mon, sd, UI_Msg(sd, kMsgBusy));
    system_log_add(kLogFailDel, static_cast<uint32_t>(code));
    return 99;
  }
  COM_DBG("[%s() %d] rm_dev_from_mt() return %d.\n", __func__, __LINE__, rc);
  set_active(sd, row, d, false);
  COM_DBG("%s:%d Turn off swap (%s).\n", __FILE__, __LINE__, swp);
  swap("/sbin/swapoff", swp);
  return 2;
}

// Takes a confirmed disk out of the store before work on it; false (with
// the notice shown and recording restarted) when it stays busy.
bool take_out(int mon, StateDesc* sd, dev_list_entry* d, const char* part, int code) {
  if (d->mounted != 'Y') return true;
  COM_DBG("[%s() %d] Remove HD from database, device=0x%08x\n", __func__, __LINE__, d->dev_no);
  if (rm_dev_from_mt(part) >= 0) return true;
  notice(mon, sd, UI_Msg(sd, kMsgBusyFmt));
  DVR_HdStartSequence(3);
  system_log_add(kLogFailDel, static_cast<uint32_t>(code));
  return false;
}

// Back into the mount table after a repair or format; a disk that was not
// in the store before leaves again.
void put_back(const char* part, bool was_in) {
  // The add comes first in both cases; was_in then decides whether the disk stays.
  add_dev_to_mt(part, 1);
  if (!was_in) rm_dev_from_mt(part);
}

int32_t repair_disk(int mon, StateDesc* sd, dev_list_entry* d, const char* part, int code, int port) {
  // Noted before take_out, so put_back can restore the disk's former place after a failed repair.
  const bool was_in = d->mounted == 'Y';
  DVR_HdStopSequence(5, 0);
  if (!take_out(mon, sd, d, part, code)) return 99;
  system_log_add(kLogDiskScan, static_cast<uint32_t>(code));
  waiting(mon, UI_Msg(sd, kMsgRepairing));
  // The estimate and start time are set just before the long call, and the start time goes back to
  // 0 as soon as it returns.
  sd->repair_estimate = estimate_repair_time(part);
  sd->repair_start = CLK_Time(nullptr);
  const int rc = repair_hd(part, 0, 1);
  sd->repair_start = 0;
  // Either bit, 0x04 or 0x20, counts as a failed repair; other bits do not. A result of 1
  // therefore passes, while 5 (4 + 1) fails. Success reboots the unit, so recording is not
  // restarted on that path.
  if (!(rc & 0x04) && !(rc & 0x20)) {
    system_log_add(kLogPassScan, static_cast<uint32_t>(code));
    reboot(1);
    return 99;
  }
  system_log_add(kLogFailScan, static_cast<uint32_t>(code));
  mark_fsck_fail(part);
  d->status |= kNeedsFormat;
  char text[256];
  snprintf(text, sizeof text, "%s\n", UI_Msg(sd, kMsgRepairFail));
  const size_t used = strlen(text);
  // The hint is itself a format string that takes the port number. The first snprintf leaves at
  // most 255 characters, so at least one byte remains for this one.
  snprintf(text + used, sizeof text - used, UI_Msg(sd, kMsgRepairHint), port);
  OsdShowMessageBox(mon, 1, 2, 0x10, 0, "%s", text);
  g_ans_repair = kAnswerNone;
  any_key_return(mon, sd);
  put_back(part, was_in);
  DVR_HdStartSequence(6);
  return 99;
}

void end_progress(int mon) {
  set_format_progress(100);
  UnsetProgressBar();
  DVR_OsdClearAll(mon);
}

// Ordinary and low-level format share this path. Unlike repair_disk, it clears the answer itself,
// on the busy exit as well as at the end; otherwise the next format would start without a
// question.
int32_t format_disk(int mon, StateDesc* sd, dev_list_entry* d, const char* part, int code, bool low) {
  const bool was_in = d->mounted == 'Y';
  DVR_HdStopSequence(1, 0);
  if (!take_out(mon, sd, d, part, code)) {
    g_ans_format = kAnswerNone;
    return 99;
  }
  // The export partition is unmounted after the disk has left the store and before anything is
  // written to it.
  release_export(part);
  clear_purge_state(sd);
  system_log_add(low ? kLogLevelFmt : kLogDiskFmt, static_cast<uint32_t>(code));
  waiting(mon, UI_Msg(sd, kMsgFormatting));
  SetProgressBar(1, d->device_name, mon);
  if (low) {
    dump_zero_hd(d);
    CLK_SleepMs(1000);
    // The zero fill and the format share one progress bar: it is completed for the first stage and
    // set back to 0 for the second.
    set_format_progress(100);
    set_format_progress(0);
  }
  const int rc = format_hd(d, sd->format_opt);
  CLK_SleepMs(low ? 1000 : 500);
  end_progress(mon);
  if (rc == 0) {
    // A successful format removes the needs-format mark that a failed add, a failed repair or
    // recheck_marks may have set.
    d->status &= ~kNeedsFormat;
    OsdShowMessageBox(mon, 1, 2, 0x10, 0, "%s", UI_Msg(sd, kMsgFormatOk));
  } else {
    OsdShowMessageBox(mon, 1, 2, 0x10, 0, "%s", UI_Msg(sd, kMsgFormatFail));
    if (!low) system_log_add(kLogFailFmt, static_cast<uint32_t>(code));
  }
  any_key_return(mon, sd);
  g_ans_format = kAnswerNone;
  // A low-level format leaves the disk out of the store.
  if (!low) put_back(part, was_in);
  DVR_HdStartSequence(3);
  return 99;
}

// Carries out the selected row's action. Repair and format arrive here twice: with no answer they
// put up the question and return, and once confirm() has stored an answer the same row is handled
// again, which is why its action value stays in place while the question is open.
int32_t disk_action(int mon, StateDesc* sd, char kind) {
  ListItem* row = current_row(kind);
  if (!row) return 2;
  // Kept in a local because the row is set back to kActNone below, before the switch uses the
  // action.
  const int a = row->value[kColAction];
  if (a == kActRepair) {
    // An answer left from the format question must not count for a repair; the format branch
    // clears the repair answer in the same way.
    g_ans_format = kAnswerNone;
    if (g_ans_repair == kAnswerNo) {
      g_ans_repair = kAnswerNone;
      set_action(sd, row, kActNone);
      return 1;
    }
    if (g_ans_repair == kAnswerYes) set_action(sd, row, kActNone);
  } else if (a == kActFormat || a == kActLowFmt) {
    g_ans_repair = kAnswerNone;
    if (g_ans_format == kAnswerNo) {
      g_ans_format = kAnswerNone;
      set_action(sd, row, kActNone);
      return 1;
    }
    if (g_ans_format == kAnswerYes) set_action(sd, row, kActNone);
  } else {
    set_action(sd, row, kActNone);
  }
  COM_DBG("hd_act=%d\n", a);

  const DiskPage& p = page_of(kind);
  dev_list_entry* d = disk_by_dev(sd, p.dev_no[page_of(kind).list.sel]);
  if (!d) return 2;
  char part[32] = {}, swp[32] = {};
  get_hd_data_partition(d, part);
  get_hd_swap_partition(d, swp);
  const int port = find_disk_port_by_devname(d->device_name);
  // The event-log code combines the disk group, 1 for internal and 2 for external, with the port
  // number.
  const int code = system_log_dev_code(kind == 'I' ? 1 : 2, port);
  switch (a) {
    case kActAdd:
      return add_disk(mon, sd, row, d, part, swp, code);
    case kActRemove:
      return remove_disk(mon, sd, row, d, part, swp, code, port);
    case kActRepair:
      if (g_ans_repair == kAnswerNone) {
        enter_state(mon, sd, &StateFunc_DbConfirmA);
        OsdShowMessageBox(mon, 1, 14, 0x1100000, 0, "%s", UI_Msg(sd, kMsgAskRepair));
        return 0;
      }
      // Cleared before the work begins, so each way out of repair_disk leaves the question to be
      // asked again.
      g_ans_repair = kAnswerNone;
      return repair_disk(mon, sd, d, part, code, port);
    case kActFormat:
    case kActLowFmt:
      if (g_ans_format == kAnswerNone) {
        enter_state(mon, sd, &StateFunc_DbConfirmB);
        OsdShowMessageBox(mon, 1, 2, 0x100008, 0, "%s", UI_Msg(sd, kMsgAskFormat));
        return 99;
      }
      return format_disk(mon, sd, d, part, code, a == kActLowFmt);
    default:
      return 2;
  }
}

// ---- manual NAS shares ----

tNasEntry* nas_entry(int k) {
  if (k < 0 || k >= kCfgNasEntries) k = 0;
  return reinterpret_cast<tNasEntry*>(pCfg->raw + CFG_NasEntryOff(k));
}
int nas_index() {
  const int k = value(kOptNasId);
  return k >= 0 && k < kCfgNasEntries ? k : 0;
}
// "NAS IP" and "Mount Point" show the chosen entry's copy; "Status" and
// "Action" hold an element per entry and point at the chosen one.
char* mount_point_text() {
  OptDesc* o = rec(kOptNasMountPoint);
  return o ? o->v.optlist : nullptr;
}
void point_at(int k) {
  for (int id : {kOptNasStatus, kOptNasAction})
    if (OptDesc* o = rec(id)) o->v.arg_idx = k;
}
// Does nothing when the record or its element array is absent; elem() reads 0 in the same case.
void set_elem(int id, int k, int32_t v) {
  if (OptDesc* o = rec(id); o && o->v.arg_vec) o->v.arg_vec[k] = v;
}
int32_t elem(int id, int k) {
  const OptDesc* o = rec(id);
  return o && o->v.arg_vec ? o->v.arg_vec[k] : 0;
}

char g_capacity[kCfgNasEntries][24];

// Starts with dashes and replaces them once both the mount point and the disk size have been
// found. The size is divided by 1024 three times, so 2147483648 is shown as 2.00 GB.
void show_capacity(int k, const char* source) {
  snprintf(g_capacity[k], sizeof g_capacity[k], "-----");
  char mpt[kDevMptBytes] = {};
  if (!source || Dev_GetMPT(source, mpt) != 0) return;
  disk_space_info info{};
  if (harddisk_info(mpt, &info) != 0) return;
  snprintf(g_capacity[k], sizeof g_capacity[k], "%.02f GB",
           static_cast<double>(static_cast<float>(info.total_size) / 1024.0f / 1024.0f / 1024.0f));
  COM_DBG("Total Capacity = %s\n", g_capacity[k]);
}

void lock_address(bool locked) {
  set_disabled(kOptNasIp, locked);
  set_disabled(kOptNasMountPoint, locked);
}

// Copies entry k into the page's fields and works out its status: 0 when the entry's flag is
// clear, 1 when the flag is set and the share is mounted, 2 when it is set but no mount is found.
// A mounted entry opens with address and mount point disabled.
void load_entry(int k) {
  const tNasEntry* e = nas_entry(k);
  for (int i = 0; i < 4; ++i) set_elem(kOptNasIp, i, e->addr[i]);
  if (char* t = mount_point_text()) memcpy(t, e->mount_point, sizeof e->mount_point);
  point_at(k);
  int status = 0;
  snprintf(g_capacity[k], sizeof g_capacity[k], "-----");
  if (e->flags & 1u) {
    char source[64];
    char mpt[kDevMptBytes] = {};
    if (MENU_NasEntrySource(k, source, sizeof source) > 0 && Dev_GetMPT(source, mpt) == 0) {
      status = 1;
      show_capacity(k, source);
    } else {
      status = 2;
    }
  }
  set_elem(kOptNasStatus, k, status);
  set_elem(kOptNasAction, k, 0);
  lock_address(status == 1);
}

// Action 1 mounts the chosen share and action 2 removes it. Bit 0 of the entry's flags records a
// successful add, and load_entry later uses it to tell an unused entry from one whose mount is
// gone.
int32_t nas_action(int mon, StateDesc* sd) {
  const int k = nas_index();
  tNasEntry* e = nas_entry(k);
  const int a = elem(kOptNasAction, k);
  UnitInfo unit{};
  char source[64] = {};
  const int len = MENU_NasEntrySource(k, source, sizeof source);
  snprintf(unit.ip, sizeof unit.ip, "%d.%d.%d.%d", e->addr[0], e->addr[1], e->addr[2], e->addr[3]);
  snprintf(unit.trigger_port, sizeof unit.trigger_port, "80");
  // The unit record carries the source in its name; a longer one cannot go.
  const bool fits = len > 0 && static_cast<size_t>(len) < sizeof unit.name;
  if (fits) memcpy(unit.name, source, static_cast<size_t>(len) + 1);
  COM_DBG("curr_item->arg_idx = %d[%p]\n", k, static_cast<void*>(e));
  COM_DBG("NAS[%d] Action - [%d][%s]\n", k, a, source);
  if (a != 0) OsdShowMessageBox(mon, DVR_IsGuiMode(mon, kGuiOwns) ? 0 : 1, 0x8B, 0x40000, 0x101, "%s",
                                UI_Msg(sd, kMsgInitDb));
  uint8_t ip[4] = {};
  NAS_IP_Str_To_Bytes(unit.ip, ip);
  const uint32_t log_value = rd_be32(ip, 0);
  int32_t result = 2;
  bool added = false;
  if (a == 1) {
    COM_DBG("Manual mount nfs [%s]\n", source);
    // A source that does not fit gives -1 without a mount attempt and gets the general failure
    // text; -4 gets the mismatch text.
    const int rc = fits ? add_nas_to_mt(&unit) : -1;
    if (rc == 0) {
      set_elem(kOptNasStatus, k, 1);
      show_capacity(k, source);
      e->flags = e->flags | 1u;
      added = true;
      result = 1;
    } else {
      any_key_return(mon, sd);
      if (rc == -4) {
        OsdShowMessageBox(mon, 1, 2, 0x10, 0, "%s", UI_Msg(sd, kMsgMismatch));
      } else {
        // This message is a format string with a place for the source, so it is passed as the
        // format and not through %s.
        OsdShowMessageBox(mon, 1, 2, 0x10, 0, UI_Msg(sd, kMsgAddFailed), source);
      }
      system_log_add(kLogFailAdd, log_value);
      set_elem(kOptNasStatus, k, 2);
      e->flags = e->flags & ~1u;
      result = 99;
    }
  } else if (a == 2) {
    // Recording stops and five seconds pass before the share is taken out of the mount table.
    DVR_HdStopSequence(1, log_value);
    CLK_SleepMs(5000);
    rm_dev_from_mt(source);
    DVR_HdStartSequence(3);
    char mpt[256] = {};
    // Success is judged by whether the source is still mounted, not by the result of
    // rm_dev_from_mt. If it is, the entry keeps its flag and the busy notice is shown.
    if (get_mount_point_by_dev(source, mpt, nullptr) == 1) {
      any_key_return(mon, sd);
      OsdShowMessageBox(mon, 1, 2, 0x10, 0, "%s", UI_Msg(sd, kMsgBusy));
      system_log_add(kLogFailDel, log_value);
      result = 99;
    } else {
      NAS_Del_NAS_DB(&unit);
      set_elem(kOptNasStatus, k, 0);
      snprintf(g_capacity[k], sizeof g_capacity[k], "-----");
      e->flags = e->flags & ~1u;
      result = 1;
    }
  }
  // The action returns to 0 whatever the outcome, so the field is ready for a new choice.
  set_elem(kOptNasAction, k, 0);
  lock_address(added);
  return result;
}

// Writes an edited address or mount point back into the chosen configuration entry; other records
// pass through unchanged.
int32_t nas_apply(StateDesc* sd, OptDesc* opt) {
  (void)sd;
  const int k = nas_index();
  tNasEntry* e = nas_entry(k);
  if (is(opt, kOptNasIp)) {
    for (int i = 0; i < 4; ++i) e->addr[i] = static_cast<uint8_t>(elem(kOptNasIp, i));
  } else if (is(opt, kOptNasMountPoint)) {
    if (const char* t = mount_point_text()) memcpy(e->mount_point, t, sizeof e->mount_point);
    COM_DBG("Update mpt[%d] to [%.32s]\n", k, e->mount_point);
  }
  return 2;
}

// The share capacity comes from the text show_capacity prepared; other records are left to
// update_disk_size.
int32_t display_text(StateDesc* sd, OptDesc* opt) {
  if (is(opt, kOptNasCapacity)) {
    snprintf(sd->text_buf, sizeof sd->text_buf, "%.23s", g_capacity[nas_index()]);
    return 2;
  }
  update_disk_size(sd, opt);
  return 2;
}

// ---- the question routines ----

int32_t confirm(uint64_t keymap, uint64_t prev_keymap, int mon, StateDesc* sd, int& answer) {
  if (!sd || !valid_mon(mon)) return kStateRedrawNone;
  MonDesc& m = sd->mon[mon];
  if (keys::pressed(keymap, prev_keymap, kKeyEnter) || keys::left_click(m)) {
    answer = kAnswerYes;
  } else if (keys::pressed(keymap, prev_keymap, kKeyEsc) || keys::right_click(m)) {
    answer = kAnswerNo;
  } else {
    return kStateRedrawNone;
  }
  DVR_KeyBeep();
  // Copied because answer refers to the global, which the callback run by OptCall below may
  // already have reset.
  const int given = answer;
  const StateRoutine* cur = m.cur_state.load();
  // The page's state is restored before the callback runs, since the callback may put up a notice
  // of its own and would otherwise save the question as the state to return to.
  m.cur_state = m.prev_state.load();
  m.prev_state = cur;
  OptCall(m.cur_node, mon, kOptEvListConfirm, sd, 0);
  return given == kAnswerYes ? kStateRedrawNone : kStateRedrawAll;
}

}  // namespace

// Entry point for the page's events. A disk list is worked on under its kind letter, 'I' for
// internal and 'S' for external.
int32_t Callback_Database(int mon, int event, StateDesc* sd, OptDesc* opt, int arg, int w1, int w2) {
  (void)arg, (void)w1, (void)w2;
  if (!sd || !sd->pCfg || !opt) return 2;
  const bool disks = is(opt, kOptInternalDisks) || is(opt, kOptExternalDisks);
  const char kind = is(opt, kOptInternalDisks) ? 'I' : 'S';
  if (disks) headers(sd, page_of(kind).list);
  switch (event) {
    case kOptEvEnter:
      if (is(opt, kOptDatabaseSetup)) {
        refresh_disks(sd);
        update_disk_size(sd, nullptr);
        // Comes after refresh_disks, which sets the number of disks this walks over.
        recheck_marks(sd);
      } else if (disks) {
        return build_list(sd, kind);
      } else if (is(opt, kOptNasManual)) {
        COM_DBG("Enter 3rd NAS menu : idx[%d]\n", nas_index());
        load_entry(nas_index());
      }
      return 2;
    case kOptEvLeave:
      if (disks || is(opt, kOptNasDevices) || is(opt, kOptNasManual)) update_disk_size(sd, nullptr);
      return 2;
    case kOptEvLoad:
      // The byte is stored inverted: 0 in the configuration shows as 1 on the page. The apply
      // branch flips it back and keeps just the lowest bit.
      if (is(opt, kOptRepairOnPowerLoss)) set_value(kOptRepairOnPowerLoss, sd->pCfg->raw[kCfgByte9265] ^ 1);
      return 2;
    case kOptEvChanged:
    case kOptEvRestore:
      if (is(opt, kOptNasId)) {
        // Choosing another entry number reloads the address, mount point, status and capacity, so
        // the fields do not show the previous entry's data.
        load_entry(nas_index());
        return 1;
      }
      return 2;
    case kOptEvApply:
      if (is(opt, kOptRepairOnPowerLoss)) {
        sd->pCfg->raw[kCfgByte9265] = static_cast<uint8_t>((value(kOptRepairOnPowerLoss) ^ 1) & 1);
        return 2;
      }
      if (is(opt, kOptNasAction)) return nas_action(mon, sd);
      return nas_apply(sd, opt);
    case kOptEvListUp:
    case kOptEvListDown:
      return disks ? wrap_action(sd, kind) : 2;
    case kOptEvListConfirm:
      return disks ? disk_action(mon, sd, kind) : 2;
    case kOptEvDisplayText:
      return display_text(sd, opt);
    default:
      return 2;
  }
}

int32_t Routine_ConfirmDiskRepair(uint64_t keymap, uint64_t prev_keymap, int mon, StateDesc* sd) {
  return confirm(keymap, prev_keymap, mon, sd, g_ans_repair);
}
int32_t Routine_ConfirmDiskFormat(uint64_t keymap, uint64_t prev_keymap, int mon, StateDesc* sd) {
  return confirm(keymap, prev_keymap, mon, sd, g_ans_format);
}
int32_t Routine_ConfirmNasAction(uint64_t keymap, uint64_t prev_keymap, int mon, StateDesc* sd) {
  return confirm(keymap, prev_keymap, mon, sd, g_ans_nas);
}

// Returns a reference, so the caller can clear the answer as well as read it.
int& MENU_NasAnswer() { return g_ans_nas; }

ListDesc* MENU_DiskList(char kind) { return &page_of(kind).list; }

int MENU_NasEntrySource(int k, char* out, size_t size) {
  if (!pCfg || !out || k < 0 || k >= kCfgNasEntries) return -1;
  const tNasEntry* e = nas_entry(k);
  // The mount point may fill its whole field without a terminator, so its length is bounded here
  // and passed on as the precision.
  const int path_len = static_cast<int>(strnlen(e->mount_point, sizeof e->mount_point));
  const int n = snprintf(out, size, "%d.%d.%d.%d:%.*s", e->addr[0], e->addr[1], e->addr[2], e->addr[3], path_len,
                         e->mount_point);
  return n < 0 || static_cast<size_t>(n) >= size ? -1 : n;
}
