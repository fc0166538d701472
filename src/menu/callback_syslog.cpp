/*
 * Fills two read-only list pages of the system log: hours of use for the unit and its disks, and
 * past power-down times. Callback_SystemLog sets the column heads on each valid call but builds a
 * page only when it is entered. Both builders share g_list and g_rows and end in finish(), which
 * hands the list to the menu. The data come through a replaceable table of functions.
 */
#include "menu/callback_syslog.h"

#include <cstdio>
#include <cstring>

#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/state/state_desc.h"
#include "common/system_log.h"
#include "disk/power_on.h"
#include "menu/menu_records.h"
#include "ui/menu_draw.h"
#include "ui/menu_tables.h"
#include "ui/opt_index.h"
#include "ui/time_text.h"

using namespace menu_rec;

namespace {

constexpr int kRows = 1 + kPowerOnDisks;
constexpr int kPairs = 8;
constexpr int kColWidth = 18;
constexpr size_t kLabelLen = 18;  // 17 characters and the terminator
constexpr int kFirstNas = 4, kFirstExternal = 16;
constexpr int8_t kAlignLeft = 0, kAlignCentre = -1, kAlignRight = -2;

SystemLogPageOps g_ops;
bool g_ops_set = false;

ListDesc g_list;
ListItem g_rows[kRows];
char g_hours[kRows][16];
char g_labels[kRows][kLabelLen];
// Two texts a pair: pair n uses slots 2n and 2n + 1.
char g_times[2 * kPairs][24];
char g_occurrence[32];
tSysLogBootHistory g_history;
// Set after the first read; the history is then reused until MENU_ResetSystemLogOps().
bool g_history_read = false;

SystemLogPageOps defaults() { return {PowerOnMonitor_GetCurInfo, system_log_get_boot_history}; }

int lang(const StateDesc* sd) {
  const int l = sd->pCfg->raw[kCfgLanguage];
  return l < kOptNameLanguages ? l : 0;
}

void columns(int8_t align0, int8_t align1) {
  g_list.col_cnt = 2;
  g_list.col_sel = 0;
  g_list.no_edit = 1;
  for (int c = 0; c < 2; ++c) {
    g_list.kind[c] = kListColFixedText;
    g_list.width[c] = kColWidth;
    g_list.no_select[c] = 1;
  }
  g_list.align[0] = align0;
  g_list.align[1] = align1;
}

void heads(const StateDesc* sd, const OptDesc* opt) {
  if (is(opt, kOptPowerDownTime)) {
    g_list.header[0] = g_PowerDownHeads[lang(sd)][0];
    g_list.header[1] = g_PowerDownHeads[lang(sd)][1];
  } else {
    g_list.header[0] = g_list.header[1] = " ";
  }
}

// Whole hours, the rest cut off: 7300 seconds give 00002H.
void hours(char* out, int32_t seconds) { snprintf(out, 16, "%.05ldH", static_cast<long>(seconds) / 3600); }

// Numbers start again at 1 in each group: record 5 is number 2 of the second, record 16 number 1
// of the third. The second pattern also takes the record's id.
void label_of(char* out, int lg, int k, const tPowerOnDisk& d) {
  if (k < kFirstNas) {
    snprintf(out, kLabelLen, g_UsedTimeLabels[lg][0], k + 1);
  } else if (k < kFirstExternal) {
    snprintf(out, kLabelLen, g_UsedTimeLabels[lg][1], k - kFirstNas + 1, d.id);
  } else {
    snprintf(out, kLabelLen, g_UsedTimeLabels[lg][2], k - kFirstExternal + 1);
  }
}

void finish(StateDesc* sd, int count) {
  g_list.items = g_rows;
  g_list.count = count;
  g_list.sel = 0;
  g_list.top = 0;
  UpdateCurrList(sd, &g_list);
}

void build_used_time(StateDesc* sd) {
  columns(kAlignLeft, kAlignRight);
  g_list.caption = nullptr;
  memset(g_hours, 0, sizeof(g_hours));
  memset(g_rows, 0, sizeof(g_rows));
  tPowerOnInfo info{};
  MENU_SystemLogOps()->PowerOnMonitor_GetCurInfo(&info);

  char name[kCfgUnitNameLen + 1] = {};
  memcpy(name, sd->pCfg->raw + kCfgUnitName, kCfgUnitNameLen);
  char full[sizeof name + 8];
  snprintf(full, sizeof full, "Uptime(%s)", name);
  // The label column holds 17 characters: a long name loses its end.
  snprintf(g_labels[0], kLabelLen, "%.*s", static_cast<int>(kLabelLen - 1), full);
  hours(g_hours[0], info.lapse);
  g_rows[0].text[0] = g_labels[0];
  g_rows[0].text[1] = g_hours[0];

  // n is the next free row and moves on only for a disk in use. With records 0 and 2 in use, they
  // fill rows 1 and 2 and the count is 3; what an unused record wrote is overwritten or lies past
  // the count.
  int n = 1;
  for (int k = 0; k < kPowerOnDisks; ++k) {
    const tPowerOnDisk& d = info.disk[k];
    label_of(g_labels[n], lang(sd), k, d);
    g_rows[n].text[0] = g_labels[n];
    g_rows[n].text[1] = g_hours[n];
    if (!d.inUse) {
      snprintf(g_hours[n], 16, "-----H");
      continue;  // the row goes to the next record in use
    }
    hours(g_hours[n], d.lapse);
    ++n;
  }
  finish(sd, n);
  PowerOnMonitor_ShowInfo(&info);
}

void build_power_down(StateDesc* sd) {
  columns(kAlignCentre, kAlignCentre);
  memset(g_rows, 0, sizeof(g_rows));
  if (!g_history_read) {
    g_history = tSysLogBootHistory{};
    // A failed read may have filled in parts, so the history is cleared again and the page has no
    // rows.
    if (MENU_SystemLogOps()->system_log_get_boot_history(&g_history) != 0) g_history = tSysLogBootHistory{};
    g_history_read = true;
  }
  snprintf(g_occurrence, sizeof(g_occurrence), "Occurrence:%05d", static_cast<int>(g_history.boot_count.get()));
  g_list.caption = g_occurrence;
  COM_DBG("Total Count = %d[%s]\n", static_cast<int>(g_history.boot_count.get()), g_occurrence);
  int n = 0;
  for (const tSysLogBootPair& p : g_history.pair) {
    const uint32_t w[2] = {p.alive.get(), p.start.get()};
    // A pair is skipped only when both times are zero; those after it move up, so the rows have no
    // gaps.
    if (w[0] == 0 && w[1] == 0) continue;
    for (int c = 0; c < 2; ++c) {
      time_t t = static_cast<time_t>(w[c]);
      DVR_GetTimeString(kTimeTextMinutes, g_times[2 * n + c], sizeof(g_times[0]), &t);
      g_rows[n].text[c] = g_times[2 * n + c];
    }
    COM_DBG("[%d/%d] %s - %s\n", n + 1, kPairs, g_times[2 * n], g_times[2 * n + 1]);
    ++n;
  }
  finish(sd, n);
}

}  // namespace

SystemLogPageOps* MENU_SystemLogOps() {
  // The defaults go in on first use, so entries replaced through the returned pointer stay until a
  // reset.
  if (!g_ops_set) {
    g_ops = defaults();
    g_ops_set = true;
  }
  return &g_ops;
}

void MENU_ResetSystemLogOps() {
  g_ops = defaults();
  g_ops_set = true;
  // Makes the next visit read the history again, through the functions now in the table.
  g_history_read = false;
}

ListDesc* MENU_SystemLogList() { return &g_list; }

int32_t Callback_SystemLog(int mon, int event, StateDesc* sd, OptDesc* opt, int arg, int w1, int w2) {
  (void)mon, (void)arg, (void)w1, (void)w2;
  if (!sd || !sd->pCfg || !opt) return 2;
  heads(sd, opt);
  if (event != kOptEvEnter) return 2;
  if (is(opt, kOptUsedTime)) build_used_time(sd);
  if (is(opt, kOptPowerDownTime)) build_power_down(sd);
  return 2;
}
