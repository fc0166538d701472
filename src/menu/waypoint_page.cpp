/*
 * Fills two lists: the waypoint files found on attached devices, each with a Yes/No choice, and
 * the waypoints already held by the GPS code, for viewing. Callback_WayPointList builds the list
 * that fits the option on entry, flips the choice on up and down, and loads the chosen file on
 * confirm. Both lists share g_list, g_rows and the text buffers, so building one replaces the
 * other. Row i of the file list stands for g_files[i], and that order must be kept for the right
 * file to be loaded.
 */
#include "menu/waypoint_page.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "board/upgrade_pack.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/state/state_desc.h"
#include "disk/dev_info.h"
#include "disk/disk_mount.h"
#include "hal/root_path.h"
#include "menu/menu_records.h"
#include "menu/page_ops.h"
#include "serial/gps.h"
#include "ui/menu_draw.h"
#include "ui/menu_tables.h"
#include "ui/msg_box.h"
#include "ui/opt_index.h"
#include "ui/play_keys.h"

using namespace menu_rec;

namespace {

constexpr int kMaxFiles = 16;
constexpr int kMaxRows = 32;
constexpr int kMsgWayPoints = 194;
constexpr size_t kShownName = 12;

tWayPointFile g_files[kMaxFiles];
ListDesc g_list;
ListItem g_rows[kMaxRows];
// The rows keep pointers into these buffers, so the texts must outlive the functions that build
// them.
char g_names[kMaxRows][kShownName + 1];
char g_pos[kMaxRows][32];

int lang(const StateDesc* sd) {
  const int l = sd->pCfg->raw[kCfgLanguage];
  return l < kOptNameLanguages ? l : 0;
}
// The texts lie in one flat array, 5 bytes each and two per language. Language 2 with v 1 gives (2
// * 2 + 1) * 5, offset 25.
const char* yes_no(const StateDesc* sd, int v) { return g_YesNoOpts + (lang(sd) * 2 + (v ? 1 : 0)) * 5; }

// Names past 12 characters show their first 10 and "..".
void shorten(char* out, const char* name) {
  if (strlen(name) > kShownName) snprintf(out, kShownName + 1, "%.10s..", name);
  else snprintf(out, kShownName + 1, "%s", name);
}

bool own_flash(const tDevInfo& d) {
  return strncasecmp(d.model, "Transcend DOM032M", 17) == 0 || strstr(d.model, "32MB ATA Flash Disk") != nullptr;
}

bool txt_name(const char* n) {
  const size_t len = strlen(n);
  // The length test keeps the pointer from landing before the start of a short name. Case does not
  // matter, so "a.txt" matches.
  return len >= 4 && strcasecmp(n + len - 4, ".TXT") == 0;
}

// The files of one mounted folder into out from index n; the new count.
int scan(const std::string& dir, const char* dev, int n, int max_files, tWayPointFile* out) {
  const std::string host = ROOT_Path(dir.c_str());
  DIR* d = opendir(host.c_str());
  if (!d) {
    COM_DBG("opendir(%s) fail : %s\n", dir.c_str(), strerror(errno));
    return n;
  }
  while (n < max_files) {
    const dirent* e = readdir(d);
    if (!e) break;
    // A name that does not fit is skipped and not cut, since a cut name would no longer find the
    // file.
    if (!txt_name(e->d_name) || strlen(e->d_name) >= sizeof out->name) continue;
    struct stat st;
    // lstat does not follow links, so a symbolic link is passed over even when it leads to a
    // regular file; empty files are too.
    if (lstat((host + "/" + e->d_name).c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) continue;
    tWayPointFile& f = out[n];
    memset(&f, 0, sizeof f);
    snprintf(f.dev, sizeof f.dev, "%s", dev);
    memcpy(f.name, e->d_name, strlen(e->d_name) + 1);  // length checked above
    COM_DBG("[%d] - [%s](%d bytes)\n", n, f.name, static_cast<int>(st.st_size));
    ++n;
  }
  closedir(d);
  return n;
}

// With pick the second column can be selected and starts out as the chosen one; without it both
// columns are fixed text.
void columns(const char* h0, const char* h1, int8_t w0, int8_t w1, bool pick) {
  g_list.col_cnt = 2;
  g_list.header[0] = h0;
  g_list.header[1] = h1;
  g_list.width[0] = w0;
  g_list.width[1] = w1;
  g_list.kind[0] = kListColFixedText;
  g_list.no_select[0] = 1;
  g_list.kind[1] = pick ? 0 : kListColFixedText;
  g_list.no_select[1] = pick ? 0 : 1;
  g_list.col_sel = pick ? 1 : 0;
  g_list.items = g_rows;
  g_list.sel = 0;
}

int build_files(StateDesc* sd) {
  columns("File Name", "Select", 20, 7, true);
  tMenuDevOps* dev = MENU_DevOps();
  dev->Dev_RescanScsiBus();
  static tDevInfo devs[32];
  memset(devs, 0, sizeof devs);
  // Capped to the size of devs, so a larger count cannot lead the search past the array.
  const int n = std::min(dev->Dev_Get(devs), 32);
  if (n <= 0) return 0;
  const int found = DVR_SearchWayPointFile(n, devs, kMaxFiles, g_files);
  for (int i = 0; i < found; ++i) {
    char name[sizeof g_files[0].name + 1];
    // The precision stops the read at the field's end, so a name without a terminator is still
    // copied correctly.
    snprintf(name, sizeof name, "%.*s", static_cast<int>(sizeof g_files[0].name), g_files[i].name);
    shorten(g_names[i], name);
    g_rows[i].text[0] = g_names[i];
    g_rows[i].value[1] = 0;
    g_rows[i].range[1] = {0, 1};
    g_rows[i].text[1] = yes_no(sd, 0);
  }
  g_list.count = found;
  return found;
}

int build_points() {
  columns("WayPoint", "GPS Position", 13, 24, false);
  tGPSWayPoint* head = nullptr;
  const int n = GPS_GetWayPointList(&head);
  if (n > kMaxRows) COM_DBG("[%s() %d] max_list_item_size= %d,ret=%d,over size!\n", __func__, __LINE__, kMaxRows, n);
  int rows = 0;
  // Ends at the end of the chain, at the reported count or at 32 rows, whichever comes first.
  // Names and positions are copied, so no row points into the GPS list.
  for (const tGPSWayPoint* p = head; p && rows < std::min(n, kMaxRows); p = p->next, ++rows) {
    char name[kGpsWayPointName + 1];
    snprintf(name, sizeof name, "%.*s", kGpsWayPointName, p->name);
    shorten(g_names[rows], name);
    snprintf(g_pos[rows], sizeof g_pos[0], "%3.6f,%3.6f", static_cast<double>(p->lat), static_cast<double>(p->lon));
    g_rows[rows].text[0] = g_names[rows];
    g_rows[rows].text[1] = g_pos[rows];
  }
  g_list.count = rows;
  return rows;
}

ListItem* current() { return g_list.sel >= 0 && g_list.sel < g_list.count ? &g_rows[g_list.sel] : nullptr; }

}  // namespace

// Gives each candidate device its own temporary folder, mounts it there, scans it, and unmounts
// it. A device that fails at one step is passed over and the next one is tried. Each entry records
// the device node, because the folder is gone by the time a file is loaded.
int DVR_SearchWayPointFile(int dev_count, const tDevInfo* devs, int max_files, tWayPointFile* out) {
  if (!devs || !out || max_files <= 0) return 0;
  ROOT_Mkdir("/tmp", 01777);
  int n = 0;
  // Every device is looked at until the table is full.
  for (int i = 0; i < dev_count && n < max_files; ++i) {
    const tDevInfo& d = devs[i];
    char node[sizeof d.dev_path + 1];
    snprintf(node, sizeof node, "%.*s", static_cast<int>(sizeof d.dev_path), d.dev_path);
    if (strncmp(node, "/dev/hd", 7) == 0) continue;
    if (strncmp(node, "/dev/sd", 7) == 0 && own_flash(d)) continue;
    char mpt[kDevMptBytes] = {};
    if (MENU_DevOps()->Dev_GetMPT(node, mpt) == 0) continue;
    char pattern[] = "/tmp/WP_XXXXXX";
    std::string host = ROOT_ResolveForWrite(pattern);
    if (host.empty() || !mkdtemp(host.data())) {
      COM_DBG("mkdtemp(%s) fail : %s\n", pattern, strerror(errno));
      continue;
    }
    // mkdtemp has replaced the X's in host by now, so the board path must be derived from host;
    // pattern still holds the template.
    const std::string dir = ROOT_BoardPath(host.c_str());
    if (Dev_Mount(node, dir.c_str(), kFsIndexAny) == 0) {
      n = scan(dir, node, n, max_files, out);
      Dev_uMount(dir.c_str());
    }
    // Reached after a failed mount too, so the empty folder is not left behind; after a good one
    // the unmount has to come first.
    COM_Rmdir(dir.c_str());
  }
  return n;
}

ListDesc* MENU_WayPointList() { return &g_list; }

int32_t Callback_WayPointList(int mon, int event, StateDesc* sd, OptDesc* opt, int, int, int) {
  if (!sd || !sd->pCfg || !opt) return 2;
  switch (event) {
    case kOptEvEnter: {
      // build_files returns early when there are no devices and leaves the count alone, so the old
      // rows would otherwise still be shown.
      g_list.count = 0;
      const int rows = is(opt, kOptLoadWayPointList) ? build_files(sd) : build_points();
      UpdateCurrList(sd, &g_list);
      return rows > 0 ? 2 : 0;
    }
    case kOptEvListUp:
    case kOptEvListDown: {
      ListItem* row = current();
      if (!row || !is(opt, kOptLoadWayPointList)) return 2;
      int v = row->value[1];
      // The choice wraps at both ends: 2 becomes 0 and -1 becomes 1.
      if (v > 1) v = 0;
      if (v < 0) v = 1;
      row->value[1] = v;
      row->text[1] = yes_no(sd, v);
      return 2;
    }
    case kOptEvListConfirm: {
      ListItem* row = current();
      // Confirming a row that stands at No does nothing.
      if (!row || !is(opt, kOptLoadWayPointList) || row->value[1] != 1) return 2;
      const int loaded = GPS_LoadWayPoint(&g_files[g_list.sel]);
      char text[64];
      snprintf(text, sizeof text, UI_Msg(sd, kMsgWayPoints), loaded > 0 ? loaded : 0);
      OsdShowMessageBox(mon, 1, 2, 0x40000, 0, "%s", text);
      // Back to No after the load, so confirming again does not load the same file twice.
      row->value[1] = 0;
      row->text[1] = yes_no(sd, 0);
      return 99;
    }
    case kOptEvLeave:
      CleanUpgradeFolder();
      return 2;
    default:
      return 2;
  }
}
