/*
 * Runs the pages that export, import and reset the configuration, copy deterrent clips and list
 * the system log. A list page is built on entry, up and down flip its "Select" column, and confirm
 * acts on the current row. What was picked outlives the page: the disk in g_sel until export uses
 * it, the import row in g_chosen until its question is answered. Questions and notices replace
 * cur_state and keep the old state in prev_state. A configuration taken in is either applied to
 * the running unit or followed by a reboot.
 */
#include "menu/callback_config.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "board/cfg_import.h"
#include "board/main_output.h"
#include "board/upgrade_info.h"
#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/config_store.h"
#include "common/debug_print.h"
#include "common/file_copy.h"
#include "common/state/keymap.h"
#include "common/state/state_desc.h"
#include "common/syslog_text.h"
#include "common/system_log.h"
#include "core/buzzer.h"
#include "core/prog_exit.h"
#include "core/reapply.h"
#include "core/unit_config.h"
#include "core/web_users.h"
#include "disk/disk_mount.h"
#include "hal/root_path.h"
#include "menu/menu_records.h"
#include "menu/page_ops.h"
#include "store/disk_discovery.h"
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

constexpr int kMsgImportOk = 29, kMsgNoDest = 30, kMsgNoName = 31, kMsgDestFull = 32, kMsgExportOk = 33,
              kMsgDestBusy = 34, kMsgDefaultOk = 35, kMsgExportFailed = 55, kMsgDevName = 100, kMsgCfgName = 108,
              kMsgProcessing = 116, kMsgAskDefault = 181, kMsgRebooting = 182, kMsgImportFailed = 193,
              kMsgPartial = 196, kMsgAnyKey = 200, kMsgAskImport = 210, kMsgIpCamNumber = 211;
constexpr const char* kBadName = "Invalid File name!!";
constexpr const char* kLogReadError = "System Logs Load Error!";
constexpr uint32_t kLogRecMode = 0x07000001, kLogIpCamNum = 0x08000001;
constexpr uint32_t kOperationLog = 0x8000;
constexpr uint32_t kExitReboot = 0xFF000003;
constexpr int kRebootNoBox = 8;
constexpr int kMaxDisks = 32;
constexpr int kClips = 50;
constexpr size_t kNameBytes = 16;  // "Config Name"
constexpr const char* kUnitClips = "/mtd0/digital_deterrent";
constexpr const char* kStickClips = "/mnt/digital_deterrent";

// A device page: its own disk list and the rows it shows.
struct DevPage {
  // The rows' texts point into this array, so it has to live as long as the list.
  dev_list_entry disks[kMaxDisks];
  int n = 0;
  ListDesc list;
  ListItem rows[kMaxDisks];
  // Device number of each row. Rows leave out disks that are not listed, so a row's index is not
  // its index in disks.
  uint32_t dev_no[kMaxDisks];
};
DevPage g_dest, g_dd_in, g_dd_out;
dev_list_entry g_sel;  // the removable disk last chosen; model[0] 0: none

ListDesc g_import;
ListItem g_import_rows[kCfgListMax];
// Fixed slots of kCfgNameSlot bytes, one name each; the import rows point into them.
char g_names[kCfgListMax * kCfgNameSlot];
// Row of the import list waiting for its confirmation, -1 when there is none.
int g_chosen = -1;

ListDesc g_log;
std::vector<ListItem> g_log_rows;
std::vector<tSysLogListItem> g_log_texts;

bool valid_mon(int mon) { return mon >= 0 && mon < kMaxMonitors; }
// A language byte beyond the message table counts as language 0.
int lang(const StateDesc* sd) { return sd->pCfg->raw[kCfgLanguage] < kMsgLanguages ? sd->pCfg->raw[kCfgLanguage] : 0; }
// The table has 5-byte cells, "no" then "yes" for each language: language 1 with v = 1 gives (1 *
// 2 + 1) * 5 = 15.
const char* yes_no(const StateDesc* sd, int v) { return g_YesNoOpts + (lang(sd) * 2 + (v ? 1 : 0)) * 5; }

// The state left is kept in prev_state. A monitor out of range changes nothing.
void any_key_return(int mon, StateDesc* sd) {
  if (!valid_mon(mon)) return;
  MonDesc& m = sd->mon[mon];
  m.prev_state = m.cur_state.load();
  m.cur_state = &StateFunc_AnyKeyReturn;
}
int32_t notice(int mon, StateDesc* sd, const char* text) {
  any_key_return(mon, sd);
  // The text goes in as an argument and not as the format, so a percent sign in it is harmless.
  // The return value lets callers end with "return notice(...)".
  OsdShowMessageBox(mon, 1, 2, 0x10, 0, "%s", text);
  return 99;
}
void clear_selection() { memset(&g_sel, 0, 24); }
void reboot() { PEX_CallOps()->ProgExitRoutine(kExitReboot, kRebootNoBox); }
// Key handling of both questions: 2 ENTER, 1 ESC (back to the page), 0 other.
int answer(uint64_t keymap, uint64_t prev_keymap, MonDesc& m) {
  // ENTER is tested first and so wins when both keys go down in the same pass. The state is left
  // to the caller in that case.
  if (keys::pressed(keymap, prev_keymap, kKeyEnter) || keys::left_click(m)) return 2;
  if (!keys::pressed(keymap, prev_keymap, kKeyEsc) && !keys::right_click(m)) return 0;
  DVR_KeyBeep();
  // Current and previous state change places, which takes the monitor back to the page that asked.
  const StateRoutine* cur = m.cur_state.load();
  m.cur_state = m.prev_state.load();
  m.prev_state = cur;
  return 1;
}

// ---- device lists ----

DevPage* dev_page(const OptDesc* opt) {
  if (is(opt, kOptCopyDestination)) return &g_dest;
  if (is(opt, kOptImportDeterrent)) return &g_dd_in;
  if (is(opt, kOptExportDeterrent)) return &g_dd_out;
  return nullptr;
}

int32_t build_devices(StateDesc* sd, DevPage& p) {
  // The bus is scanned before the list is read, so that a stick plugged in since the last entry
  // can appear.
  MENU_DevOps()->Dev_RescanScsiBus();
  p.n = 0;
  system_hd_list(p.disks, &p.n);
  // Keeps the count within 0 to 32 for the loops here and in choose().
  if (p.n < 0 || p.n > kMaxDisks) p.n = p.n < 0 ? 0 : kMaxDisks;
  int rows = 0;
  for (int i = 0; i < p.n; ++i) {
    const dev_list_entry& d = p.disks[i];
    // Only disks of kind 'S' get a row. With another kind at index 0 and an 'S' disk at index 1,
    // row 0 stands for disk 1.
    if (d.kind != 'S') continue;
    COM_DBG("[%s() %d] dev_list[%d].model_name: %s\n", __func__, __LINE__, i, d.model);
    ListItem& it = p.rows[rows];
    it = ListItem{};
    it.text[0] = d.model;
    it.text[1] = yes_no(sd, 0);
    it.range[1] = {0, 1};
    p.dev_no[rows++] = d.dev_no;
  }
  ListDesc& l = p.list;
  l.items = p.rows;
  l.col_cnt = 2;
  l.width[0] = 29;
  l.width[1] = 7;
  l.kind[0] = kListColFixedText;
  l.no_select[0] = 1;
  l.col_sel = 1;
  l.header[0] = MsgTable[lang(sd)][kMsgDevName];
  l.header[1] = "Select";
  l.count = rows;
  // The cursor stays on its old row when the new list still reaches that far, else it goes to the
  // top.
  if (l.sel < 0 || l.sel >= rows) l.sel = 0;
  UpdateCurrList(sd, &l);
  return 2;
}

// Null for an empty list or a cursor outside it, so callers need one test before they use the row.
ListItem* current(ListDesc& l) { return l.sel >= 0 && l.sel < l.count ? &l.items[l.sel] : nullptr; }

int32_t wrap_select(StateDesc* sd, ListDesc& l) {
  ListItem* row = current(l);
  if (!row) return 2;
  // The value may have been stepped past its range: 2 wraps to 0 and -1 to 1. The text is then
  // renewed to match.
  int v = row->value[1];
  if (v > 1) v = 0;
  if (v < 0) v = 1;
  row->value[1] = v;
  row->text[1] = yes_no(sd, v);
  return 2;
}

// The chosen row's disk into the selection; false when the row's disk is
// gone or the row was not selected.
bool choose(StateDesc* sd, DevPage& p) {
  ListItem* row = current(p.list);
  if (!row || row->value[1] != 1) return false;
  // The mark goes back to "no" whether or not the disk is found below, so the row must be selected
  // afresh next time.
  row->value[1] = 0;
  row->text[1] = yes_no(sd, 0);
  // The disk is looked up by device number, as the row index does not fit the disk array.
  const uint32_t dev = p.dev_no[p.list.sel];
  for (int i = 0; i < p.n; ++i) {
    if (p.disks[i].dev_no != dev) continue;
    // Copied whole, so the choice stays valid when the page's list is built again.
    g_sel = p.disks[i];
    return true;
  }
  return false;
}

// Needs a disk in g_sel. After 0 the caller must unmount /mnt; after -1 nothing was mounted.
int mount_selection() {
  char part[32] = {};
  get_hd_data_partition(&g_sel, part);
  ROOT_Mkdir("/mnt", 0755);
  if (Dev_Mount(part, "/mnt", 10) == 0) return 0;
  COM_DBG("Dev_Mount(%s) failed!\n", part);
  return -1;
}

// ---- deterrent clips ----

// A real folder (never a link) at dir; false when something else is there.
bool real_folder(const char* dir) {
  struct stat st;
  // The result of the mkdir is not looked at: the second lstat decides, so a folder that could not
  // be made gives false.
  if (ROOT_Lstat(dir, &st) != 0) ROOT_Mkdir(dir, 0755);
  return ROOT_Lstat(dir, &st) == 0 && S_ISDIR(st.st_mode);
}

// Copies every clip of from into to, file by file; true when at least one
// clip was there and every one of them arrived.
bool copy_clips(const char* from, const char* to) {
  if (!real_folder(to)) return false;
  struct stat st;
  if (ROOT_Lstat(from, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  int present = 0, copied = 0;
  // Clips are numbered 01 to 50, and numbers that are absent are passed over without counting as a
  // failure.
  for (int k = 1; k <= kClips; ++k) {
    char src[96], dst[96];
    snprintf(src, sizeof src, "%s/deterrent_%02d.adpcm", from, k);
    snprintf(dst, sizeof dst, "%s/deterrent_%02d.adpcm", to, k);
    if (ROOT_Lstat(src, &st) != 0) continue;
    ++present;
    if (copy_move_file(src, dst, kCopyNoFollow) == 0) ++copied;
  }
  // Three clips found and two copied gives false, and so does an empty source folder.
  return present > 0 && copied == present;
}

int32_t deterrent(int mon, StateDesc* sd, DevPage& p, bool import) {
  ListItem* row = current(p.list);
  if (!row || row->value[1] != 1) return 2;
  choose(sd, p);
  if (!g_sel.model[0]) return notice(mon, sd, UI_Msg(sd, kMsgNoDest));
  // This return comes before the unmount at the end because there is nothing mounted yet.
  if (mount_selection() != 0) return notice(mon, sd, UI_Msg(sd, kMsgDestBusy));
  const bool ok = import ? copy_clips(kStickClips, kUnitClips) : copy_clips(kUnitClips, kStickClips);
  if (ok) {
    notice(mon, sd, UI_Msg(sd, import ? kMsgImportOk : kMsgExportOk));
    // Only a complete copy drops the chosen disk.
    clear_selection();
  } else if (import) {
    notice(mon, sd, UI_Msg(sd, kMsgImportFailed));
  } else {
    any_key_return(mon, sd);
    OsdShowMessageBox(mon, 1, 2, 0x10, 0, UI_Msg(sd, kMsgExportFailed), "");
  }
  // Reached after success and failure alike, so the stick does not stay mounted.
  Dev_uMount("/mnt");
  return 99;
}

// ---- export ----

int32_t begin_export(int mon, StateDesc* sd) {
  // The item is a trigger: back to 0, it can be chosen again whatever becomes of this export.
  set_value(kOptBeginCfgExport, 0);
  // Runs ahead of the checks, so the current settings are saved even when the export is refused.
  SaveAllCurrentConfig();
  const OptDesc* o = rec(kOptConfigName);
  // One byte more than the item's text, so a name that fills all 16 bytes still ends in a NUL.
  char name[kNameBytes + 1] = {};
  if (o && o->v.optlist) memcpy(name, o->v.optlist, kNameBytes);
  if (!g_sel.model[0]) return notice(mon, sd, UI_Msg(sd, kMsgNoDest));
  if (!name[0]) return notice(mon, sd, UI_Msg(sd, kMsgNoName));
  // The name becomes a file name on the stick: checked before anything
  // is mounted or written.
  if (!MENU_ValidConfigName(name)) return notice(mon, sd, kBadName);
  if (mount_selection() != 0) return notice(mon, sd, UI_Msg(sd, kMsgDestBusy));
  tUpgradeInfo info{};
  UPG_GetInfo(&info);
  char path[96];
  // A prefix "AB" and a name "site1" give /mnt/ABsite1.cfg. The longest result is 5 + 16 + 16 + 4
  // = 41 characters, well inside the buffer.
  snprintf(path, sizeof path, "/mnt/%.16s%s.cfg", info.model_prefix, name);
  // Whatever a stick holds at that name is replaced, never followed.
  struct stat st;
  if (ROOT_Lstat(path, &st) == 0 && !S_ISREG(st.st_mode)) ROOT_Unlink(path);
  if (SaveAllSpecifiedConfig(path) >= 0) {
    notice(mon, sd, UI_Msg(sd, kMsgExportOk));
    // The next export asks for a destination again.
    clear_selection();
  } else {
    // A file that was not written to its end is removed, so it cannot turn up later as a
    // configuration to import.
    ROOT_Unlink(path);
    notice(mon, sd, UI_Msg(sd, kMsgDestFull));
  }
  Dev_uMount("/mnt");
  return 99;
}

// ---- import ----

int32_t build_import(StateDesc* sd) {
  memset(g_names, 0, sizeof g_names);
  // The names are about to be replaced, so a row chosen from the old list no longer means
  // anything.
  g_chosen = -1;
  int n = SearchCfgFile(0, kCfgListMax, g_names);
  if (n < 0 || n > kCfgListMax) n = n < 0 ? 0 : kCfgListMax;
  for (int i = 0; i < n; ++i) {
    ListItem& it = g_import_rows[i];
    it = ListItem{};
    // Ends every slot at its last byte, because the row text below is read as a C string.
    g_names[(i + 1) * kCfgNameSlot - 1] = '\0';
    it.text[0] = g_names + i * kCfgNameSlot;
    it.text[1] = yes_no(sd, 0);
    it.range[1] = {0, 1};
  }
  g_import.items = g_import_rows;
  g_import.col_cnt = 2;
  g_import.width[0] = 29;
  g_import.width[1] = 7;
  g_import.kind[0] = kListColFixedText;
  g_import.no_select[0] = 1;
  g_import.col_sel = 1;
  g_import.header[0] = MsgTable[lang(sd)][kMsgCfgName];
  g_import.header[1] = "Select";
  g_import.count = n;
  if (g_import.sel < 0 || g_import.sel >= n) g_import.sel = 0;
  UpdateCurrList(sd, &g_import);
  return 2;
}

int32_t ask_import(int mon, StateDesc* sd) {
  ListItem* row = current(g_import);
  // Confirm does nothing until the row has been switched to "yes".
  if (!row || row->value[1] != 1) return 2;
  if (valid_mon(mon)) {
    MonDesc& m = sd->mon[mon];
    m.prev_state = m.cur_state.load();
    m.cur_state = &StateFunc_ConfirmConfigChange;
  }
  // Cleared before the question is answered, so a user who goes back finds the row on "no".
  row->value[1] = 0;
  row->text[1] = yes_no(sd, 0);
  // The row number doubles as the file's number in the search, which run_import hands to
  // LoadCfgFile.
  g_chosen = g_import.sel;
  const bool ipcam = DVR_CheckHybrid() == 0 && sd->brand_id != 14;
  OsdShowMessageBox(mon, 1, 14, 0x2800, 0, UI_Msg(sd, kMsgAskImport), ipcam ? UI_Msg(sd, kMsgIpCamNumber) : "");
  return 99;
}

void reboot_notice(int mon, StateDesc* sd, bool partial) {
  // A partial import puts its own line above the reboot text; otherwise the first two strings are
  // empty.
  OsdShowMessageBox(mon, 1, 0x8B, 0x40000, 1, "%s%s%s", partial ? UI_Msg(sd, kMsgPartial) : "", partial ? "\n" : "",
                    UI_Msg(sd, kMsgRebooting));
}

int32_t run_import(int mon, StateDesc* sd) {
  uint8_t* raw = sd->pCfg->raw;
  // Taken before the load, which replaces these bytes in place. Without them the changes below
  // could not be seen.
  const uint32_t old_mode = rd_be32(raw, kCfgRecMode), old_flags = rd_be32(raw, kCfgSysFlags);
  if (g_chosen < 0) return 1;
  OsdShowMessageBox(mon, DVR_IsGuiMode(mon, kGuiOwns) ? 0 : 1, 10, 0x40000, 0x100, "%s", UI_Msg(sd, kMsgProcessing));
  const int rc = LoadCfgFile(g_chosen);
  // A partial load counts as done and is only mentioned in the message. Any other nonzero result
  // ends here, before the save.
  if (rc != 0 && rc != kCfgPartial) {
    notice(mon, sd, UI_Msg(sd, kMsgImportFailed));
    return 0;
  }
  const bool partial = rc == kCfgPartial;
  // Saved ahead of the reboot decisions, so the unit comes up with the imported settings.
  SaveAllCurrentConfig();
  DVR_ExportWebUsers(sd, 0);
  const uint32_t mode = rd_be32(raw, kCfgRecMode), flags = rd_be32(raw, kCfgSysFlags);
  // The XOR leaves the bits that differ, so other changes in the mode word do not cause a reboot
  // here.
  if ((old_mode ^ mode) & kRecModeRes) {
    reboot_notice(mon, sd, partial);
    system_log_add(kLogRecMode, mode & kRecModeRes);
    reboot();
    return 1;
  }
  // total_ipcam is the count the unit runs with now. An imported count that differs, or a changed
  // front end flag, also needs a restart.
  if (raw[kCfgByte2932] != static_cast<uint8_t>(sd->total_ipcam) || ((old_flags ^ flags) & kSysFlagGui)) {
    reboot_notice(mon, sd, partial);
    if (sd->brand_id != 14) system_log_add(kLogIpCamNum, raw[kCfgByte2932]);
    reboot();
    return 1;
  }
  // No restart is needed, so the new settings are brought into the running unit.
  DVR_ReinitConfig(sd);
  any_key_return(mon, sd);
  if (partial) {
    OsdShowMessageBox(mon, 1, 2, 0x10, 0, "%s\n%s", UI_Msg(sd, kMsgPartial), UI_Msg(sd, kMsgAnyKey));
  } else {
    OsdShowMessageBox(mon, 1, 2, 0x10, 0, "%s", UI_Msg(sd, kMsgImportOk));
  }
  return 0;
}

// ---- factory defaults ----

int32_t load_default(int mon, StateDesc* sd) {
  // Without IP cameras, and with none of these three brand numbers, the defaults load at once with
  // no question and no reboot. In the other cases Routine_ConfirmLoadDefault does the work after
  // ENTER.
  if (sd->total_ipcam == 0 && sd->brand_id != 2 && sd->brand_id != 7 && sd->brand_id != 14) {
    set_value(kOptLoadDefault, 0);
    return DoLoadDefault(mon, sd);
  }
  if (valid_mon(mon)) {
    MonDesc& m = sd->mon[mon];
    m.prev_state = m.cur_state.load();
    m.cur_state = &StateFunc_ConfirmLoadDefault;
  }
  OsdShowMessageBox(mon, 1, 14, 0x2800, 0, "%s", UI_Msg(sd, kMsgAskDefault));
  return 99;
}

// ---- event log ----

int32_t build_log(int mon, StateDesc* sd) {
  int n = system_log_get_num();
  if (n < 0) n = 0;
  // Both vectors get their full size before any address is taken: the rows point into g_log_texts,
  // and growing it later would leave them dangling.
  g_log_rows.assign(static_cast<size_t>(n), ListItem{});
  g_log_texts.assign(static_cast<size_t>(n), tSysLogListItem{});
  static const char* const kHeads[] = {"ID ", "DATE", "TIME", "CODE", "VALUE"};
  static const int8_t kWidths[] = {3, 7, 7, 9, 10};
  for (int c = 0; c < 5; ++c) {
    g_log.header[c] = kHeads[c];
    g_log.width[c] = kWidths[c];
    g_log.kind[c] = kListColFixedText;
    // No column can be selected, as the log is only for reading.
    g_log.no_select[c] = 1;
  }
  g_log.col_cnt = 5;
  g_log.col_sel = 1;
  g_log.items = g_log_rows.data();
  // Counted up row by row, so a failed read leaves the entries before it on show: an error at
  // entry 5 leaves rows 0 to 4.
  g_log.count = 0;
  const bool cut = DVR_IsGuiMode(mon, kGuiConfigured) == 0;
  for (int i = 0; i < n; ++i) {
    tSysLogEntry e{};
    if (system_log_get(i, &e) != 0) {
      UpdateCurrList(sd, &g_log);
      OsdShowMessageBox(mon, 1, 3, 0x40000, 0, "%s", kLogReadError);
      return 99;
    }
    tSysLogListItem& t = g_log_texts[static_cast<size_t>(i)];
    Syslog_ConvertSyslogToListItemStr(&e, &t);
    // Without a configured front end the value is cut to the 10 characters of its column.
    if (cut) t.value[10] = '\0';
    ListItem& it = g_log_rows[static_cast<size_t>(i)];
    it.text[0] = t.source;
    it.text[1] = t.date;
    it.text[2] = t.time;
    it.text[3] = t.name;
    it.text[4] = t.value;
    g_log.count = i + 1;
  }
  g_log.sel = 0;
  g_log.top = 0;
  UpdateCurrList(sd, &g_log);
  return 1;
}

}  // namespace

int32_t Callback_Config(int mon, int event, StateDesc* sd, OptDesc* opt, int arg, int w1, int w2) {
  (void)arg, (void)w1, (void)w2;
  if (!sd || !sd->pCfg || !opt) return 2;
  uint8_t* raw = sd->pCfg->raw;
  switch (event) {
    case kOptEvEnter:
      // The log page returns before the lines below, so opening it leaves the chosen disk alone.
      if (is(opt, kOptSystemLog)) return build_log(mon, sd);
      clear_selection();
      set_value(kOptLoadDefault, 0);
      return 2;
    case kOptEvLoad:
      if (is(opt, kOptOperationLog)) set_value(kOptOperationLog, (rd_be32(raw, kCfgSysFlags) & kOperationLog) ? 1 : 0);
      return 2;
    case kOptEvApply:
      if (is(opt, kOptOperationLog)) {
        const uint32_t f = rd_be32(raw, kCfgSysFlags);
        // Only the operation log bit changes and the other flags are kept: 0x8001 with the item
        // off becomes 0x0001.
        wr_be32(raw, kCfgSysFlags, value(kOptOperationLog) ? (f | kOperationLog) : (f & ~kOperationLog));
        return 2;
      }
      // Only a value of 1 starts the reset; applying the item at 0 does nothing.
      if (is(opt, kOptLoadDefault) && value(kOptLoadDefault) == 1) return load_default(mon, sd);
      return 2;
    default:
      return 2;
  }
}

int32_t Callback_ImportCfg(int mon, int event, StateDesc* sd, OptDesc* opt, int arg, int w1, int w2) {
  (void)opt, (void)arg, (void)w1, (void)w2;
  if (!sd || !sd->pCfg) return 2;
  switch (event) {
    case kOptEvEnter:
      return build_import(sd);
    case kOptEvListUp:
    case kOptEvListDown:
      return wrap_select(sd, g_import);
    case kOptEvListConfirm:
      return ask_import(mon, sd);
    default:
      return 2;
  }
}

// The three device pages share the list handling.
static int32_t device_page(int event, StateDesc* sd, OptDesc* opt) {
  DevPage* p = dev_page(opt);
  if (!p) return 2;
  switch (event) {
    case kOptEvEnter:
      return build_devices(sd, *p);
    case kOptEvLeave:
      // Leaving through this event forgets the chosen disk, so a later export has to name one
      // again.
      clear_selection();
      return 2;
    case kOptEvListUp:
    case kOptEvListDown:
      return wrap_select(sd, p->list);
    default:
      return 2;
  }
}

int32_t Callback_ExpCfgDevSel(int mon, int event, StateDesc* sd, OptDesc* opt, int arg, int w1, int w2) {
  (void)arg, (void)w1, (void)w2;
  if (!sd || !sd->pCfg || !opt) return 2;
  // Confirm means something different on each device page, so it is handled here and the remaining
  // events go to the shared code.
  if (event != kOptEvListConfirm) return device_page(event, sd, opt);
  ListItem* row = current(g_dest.list);
  if (!row || row->value[1] != 1) return 2;
  choose(sd, g_dest);
  // Back to the menu on "Export Config".
  if (valid_mon(mon)) {
    MonDesc& m = sd->mon[mon];
    m.prev_state = m.cur_state.load();
    m.cur_state = &StateFunc_Menu;
    // The node is set directly, without the leave event that would drop the disk just chosen.
    if (OptDesc* page = rec(kOptExportConfig)) m.cur_node = page;
  }
  return 1;
}

int32_t Callback_ExportCfg(int mon, int event, StateDesc* sd, OptDesc* opt, int arg, int w1, int w2) {
  (void)arg, (void)w1, (void)w2;
  if (!sd || !sd->pCfg || !opt) return 2;
  if (event == kOptEvApply && is(opt, kOptBeginCfgExport) && value(kOptBeginCfgExport) == 1)
    return begin_export(mon, sd);
  return 2;
}

int32_t Callback_ImportDD(int mon, int event, StateDesc* sd, OptDesc* opt, int arg, int w1, int w2) {
  (void)arg, (void)w1, (void)w2;
  if (!sd || !sd->pCfg || !opt) return 2;
  // The import and export pages differ only in their list and in the direction of the copy.
  if (event == kOptEvListConfirm) return deterrent(mon, sd, g_dd_in, true);
  return device_page(event, sd, opt);
}

int32_t Callback_ExportDD(int mon, int event, StateDesc* sd, OptDesc* opt, int arg, int w1, int w2) {
  (void)arg, (void)w1, (void)w2;
  if (!sd || !sd->pCfg || !opt) return 2;
  if (event == kOptEvListConfirm) return deterrent(mon, sd, g_dd_out, false);
  return device_page(event, sd, opt);
}

int32_t DoLoadDefault(int mon, StateDesc* sd) {
  if (!sd || !sd->pCfg) return 99;
  LoadAllDefaultConfig();
  // The defaults must be in the configuration before this call, which makes the running unit take
  // them over.
  DVR_ReinitConfig(sd);
  any_key_return(mon, sd);
  OsdShowMessageBox(mon, 1, 2, 0x10, 0, "%s", UI_Msg(sd, kMsgDefaultOk));
  // The main output is set last, after the message box has been put up.
  DVR_ApplyMain1OutCfg(sd);
  return 99;
}

int32_t Routine_ConfirmConfigChange(uint64_t keymap, uint64_t prev_keymap, int mon, StateDesc* sd) {
  if (!sd || !sd->pCfg || !valid_mon(mon)) return kStateRedrawNone;
  const int a = answer(keymap, prev_keymap, sd->mon[mon]);
  if (a == 1) return kStateRedrawAll;
  // No answer yet: the question stays up and is asked again on the next pass.
  if (a == 0) return kStateRedrawNone;
  return run_import(mon, sd);
}

int32_t Routine_ConfirmLoadDefault(uint64_t keymap, uint64_t prev_keymap, int mon, StateDesc* sd) {
  if (!sd || !sd->pCfg || !valid_mon(mon)) return kStateRedrawNone;
  const int a = answer(keymap, prev_keymap, sd->mon[mon]);
  if (a == 1) return kStateRedrawAll;
  if (a == 0) return kStateRedrawNone;
  DoLoadDefault(mon, sd);
  // Replaces the "any key" box that DoLoadDefault has just shown, since this path ends in a
  // reboot.
  reboot_notice(mon, sd, false);
  // Read after the defaults are loaded, so the log gets the new camera count and not the old one.
  if (sd->brand_id != 14) system_log_add(kLogIpCamNum, sd->pCfg->raw[kCfgByte2932]);
  reboot();
  return 1;
}

// Returns the same list objects the callbacks fill, so their rows change with the next entry to
// the page. An id without a list gives null.
ListDesc* MENU_ConfigList(int id) {
  switch (id) {
    case kOptCopyDestination:
      return &g_dest.list;
    case kOptImportDeterrent:
      return &g_dd_in.list;
    case kOptExportDeterrent:
      return &g_dd_out.list;
    case kOptImportConfig:
      return &g_import;
    case kOptSystemLog:
      return &g_log;
    default:
      return nullptr;
  }
}

const char* MENU_ConfigDevice() { return g_sel.model[0] ? g_sel.device_name : ""; }

bool MENU_ValidConfigName(const char* name) {
  if (!name || !*name) return false;
  // Letters, digits, '-' and '_' pass. A dot or slash is refused, so "a/b" or "../x" cannot lead
  // out of the stick's top folder. The cast is needed because isalnum is undefined for negative
  // char values.
  for (const char* c = name; *c; ++c)
    if (!isalnum(static_cast<unsigned char>(*c)) && *c != '-' && *c != '_') return false;
  return true;
}
