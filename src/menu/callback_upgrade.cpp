/*
 * Lists the upgrade packages found locally, on the network or for the FPGA, and installs the one
 * the user sets to Yes. Entering an item runs search and build; the up and down events switch the
 * row's Yes/No, confirm starts the upgrade and leave cleans up. The search stores the source and
 * brand in g_via_net and g_brand, which confirm later passes to RunUpgrade, so enter has to come
 * first. All three items share one list and its row storage.
 */
#include "menu/callback_upgrade.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "board/boot_logo.h"
#include "board/dsp_setup.h"
#include "board/fpga.h"
#include "board/osd_text_rec.h"
#include "board/spi_dsp.h"
#include "board/upgrade_info.h"
#include "board/upgrade_pack.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/state/state_desc.h"
#include "common/system_log.h"
#include "common/clock.h"
#include "core/disk_seq.h"
#include "core/fpga_recovery.h"
#include "core/model_identity.h"
#include "core/prog_exit.h"
#include "menu/menu_records.h"
#include "menu/menu_web_ops.h"
#include "ui/menu_draw.h"
#include "ui/menu_tables.h"
#include "ui/msg_box.h"
#include "ui/opt_index.h"
#include "ui/play_keys.h"

using namespace menu_rec;

namespace {

constexpr int kMsgUpgrading = 14, kMsgUpgradeOk = 15, kMsgUpgradeFail = 16, kMsgDownloading = 17,
              kMsgCorrupted = 78, kMsgVersionTitle = 104, kMsgTimedOut = 213;
constexpr uint32_t kLogUpgrade = 0x03000001;
constexpr uint32_t kExitHalt = 0xFF000002, kExitReboot = 0xFF000003;
constexpr int kFpgaKind = 4;
constexpr int kMaxRows = 32;
// The network search raises the panel key timeout to the first value; leaving that item sets the
// second.
constexpr int kNetKeyTimeout = 900, kKeyTimeout = 300;
constexpr const char* kFpgaOk = "FPGA Upgrade ok\nSystem shutting down";
constexpr const char* kFpgaFail = "FPGA Upgrade fail\nSystem rebooting";

ListDesc g_list;
ListItem g_rows[kMaxRows];
// The four extra bytes hold the three dashes and the closing zero that version_text can add.
char g_versions[kMaxRows][kUpgVerLen + 4];
int g_via_net = 0;
int g_brand = 0;

// A language number past the name tables falls back to 0, so the table lookup in yes_no stays in
// range.
int lang(const StateDesc* sd) {
  const int l = sd->pCfg->raw[kCfgLanguage];
  return l < kOptNameLanguages ? l : 0;
}
// The table is flat, with two 5-byte entries per language, No before Yes. Language 1 with Yes is
// entry 3, at offset 15.
const char* yes_no(const StateDesc* sd, int v) { return g_YesNoOpts + (lang(sd) * 2 + (v ? 1 : 0)) * 5; }

// "AAAA-BBBB-CCCC-DDDD", the later parts only when present.
void version_text(char* out, const char* ver) {
  // "AB12CD34" becomes "AB12-CD34": the third part starts with the closing zero, which ends the
  // loop. A space also ends a part.
  char* p = out;
  for (int part = 0; part < 4; ++part) {
    const char* s = ver + part * 4;
    if (part > 0 && (s[0] == '\0' || s[0] == ' ')) break;
    if (part > 0) *p++ = '-';
    for (int i = 0; i < 4 && s[i] && s[i] != ' '; ++i) *p++ = s[i];
  }
  *p = '\0';
}

// Run on every event, so the title follows the current language; the selected row and the count
// are left alone.
void columns(const StateDesc* sd) {
  g_list.col_cnt = 2;
  g_list.header[0] = UI_Msg(sd, kMsgVersionTitle);
  g_list.header[1] = "Select";
  g_list.width[0] = 20;
  g_list.width[1] = 7;
  g_list.kind[0] = kListColFixedText;
  g_list.no_select[0] = 1;
  g_list.kind[1] = 0;
  g_list.no_select[1] = 0;
  g_list.col_sel = 1;
  g_list.items = g_rows;
}

// Rows keep the order of the search, because confirm passes the row number on as the package
// index. Results past kMaxRows are dropped, and each row starts at No.
int build(StateDesc* sd, char (*found)[kUpgVerLen], int n) {
  if (n > kMaxRows) COM_DBG("[%s() %d] max_list_item_size= %d,ret=%d,over size!\n", __func__, __LINE__, kMaxRows, n);
  n = std::min(n, kMaxRows);
  for (int i = 0; i < n; ++i) {
    // One byte longer than the field, so a version that fills it completely still ends in a zero.
    char ver[kUpgVerLen + 1] = {};
    memcpy(ver, found[i], kUpgVerLen);
    version_text(g_versions[i], ver);
    g_rows[i].text[0] = g_versions[i];
    g_rows[i].value[1] = 0;
    g_rows[i].range[1] = {0, 1};
    g_rows[i].text[1] = yes_no(sd, 0);
  }
  g_list.sel = 0;
  g_list.count = n;
  return n;
}

// Returns the number of packages, or a negative code that Callback_Upgrade turns into a message.
int search(int mon, StateDesc* sd, OptDesc* opt, char (*found)[kUpgVerLen]) {
  if (is(opt, kOptUpgradeLocal)) {
    g_via_net = 0;
    const int brand = UpgradeBootLogo(static_cast<int>(sd->brand_id));
    // Only a positive result replaces the brand; otherwise the unit keeps its own. After a change
    // the model name is read again to match it.
    g_brand = brand > 0 ? brand : static_cast<int>(sd->brand_id);
    if (g_brand != static_cast<int>(sd->brand_id)) {
      sd->brand_id = static_cast<uint32_t>(g_brand);
      DVR_GetModelName(sd->model_name, nullptr);
    }
    return search_updfile(found, kUpgListMax, -1);
  }
  if (is(opt, kOptUpgradeNet)) {
    OsdShowMessageBox(mon, 1, 10, 0, 0, "%s", UI_Msg(sd, kMsgDownloading));
    g_via_net = 1;
    g_brand = static_cast<int>(sd->brand_id);
    fpga_set_panel_key_timeout(kNetKeyTimeout);
    const int rc = search_updfile_ftp(found[0], kUpgListMax);
    DVR_OsdClearAll(mon);
    return rc;
  }
  // The FPGA item leaves g_via_net and g_brand alone, as upgrade_fpga uses neither.
  return search_updfile(found, kUpgListMax, kFpgaKind);
}

void exit_box(int mon, int attr, const char* text) { OsdShowMessageBox(mon, 1, attr, 0, 1, "%s", text); }

int upgrade_fpga(int mon, StateDesc* sd, int index) {
  OsdShowMessageBox(mon, 1, 10, 0, 0, "%s", UI_Msg(sd, kMsgUpgrading));
  SPI_SendLogText("=> PPC FPGA Upgrade");
  HdStopRoutine(0);
  DVR_SetEncode(0);
  CLK_SleepMs(500);
  // The disks and the encoder are stopped before this call. A negative result goes back to the
  // page, 0 shuts the unit down and a positive one reboots it.
  const int rc = DVR_FpgaUpgradePackage(index);
  if (rc < 0) {
    HdStartRoutine(0);
    return 2;
  }
  if (rc == 0) {
    exit_box(mon, 139, kFpgaOk);
    PEX_CallOps()->ProgExitRoutine(kExitHalt, kExitSaveConfig | kExitNoMessage);
  } else {
    exit_box(mon, 139, kFpgaFail);
    PEX_CallOps()->ProgExitRoutine(kExitReboot, kExitSaveConfig | kExitNoMessage);
  }
  return 99;
}

}  // namespace

ListDesc* MENU_UpgradeList() { return &g_list; }

// Logs the upgrade before starting and fills in the outcome afterwards, so an upgrade cut short
// keeps the value 0xFFFFFFFF. Unlike the FPGA path, a failure here halts, success reboots, and
// neither exit asks for the configuration to be saved.
int RunUpgrade(int mon, int via_net, int index, int brand_id, StateDesc* sd) {
  OsdShowMessageBox(mon, 1, 10, 0, 1, "%s", UI_Msg(sd, kMsgUpgrading));
  system_log_add(kLogUpgrade, 0xFFFFFFFFu);
  HdStopRoutine(0);
  SPI_SendLogText("=> PPC AP Upgrade");
  DVR_SetEncode(0);
  const int force = brand_id != static_cast<int>(sd->brand_id) ? 1 : 0;
  const int rc = via_net ? NetUpgrade(force) : LocalUpgrade(index, force, sd->fw_version);
  char prefix[8] = {};
  GetModelPrefix(prefix);
  uint32_t word = 0;
  // Packs the first four prefix characters, first one highest: "ABCD" gives 0x41424344. A failure
  // sets the top bit, making it 0xC1424344.
  for (int i = 0; i < 4; ++i) word = word << 8 | static_cast<uint8_t>(prefix[i]);
  if (rc != 0) {
    MENU_WebOps()->RMT_ReloadConfig();
    DVR_OsdClearAll(mon);
    exit_box(mon, 2, UI_Msg(sd, kMsgUpgradeFail));
    system_log_modify(0, kLogUpgrade, word | 0x80000000u);
    PEX_CallOps()->ProgExitRoutine(kExitHalt, kExitNoMessage);
    return rc;
  }
  exit_box(mon, 139, UI_Msg(sd, kMsgUpgradeOk));
  system_log_modify(0, kLogUpgrade, word);
  PEX_CallOps()->ProgExitRoutine(kExitReboot, kExitNoMessage);
  return 0;
}

int32_t Callback_Upgrade(int mon, int event, StateDesc* sd, OptDesc* opt, int, int, int) {
  if (!sd || !sd->pCfg || !opt) return 2;
  columns(sd);
  switch (event) {
    case kOptEvEnter: {
      // Emptied before the search, so after a failed one the range checks below turn up, down and
      // confirm into no-ops.
      g_list.count = 0;
      static char found[kUpgListMax][kUpgVerLen];
      memset(found, 0, sizeof found);
      const int n = search(mon, sd, opt, found);
      if (n > 0) {
        build(sd, found, n);
        UpdateCurrList(sd, &g_list);
      } else if (n == -2 || n == -1) {
        OsdShowMessageBox(mon, 1, 2, 0x10, 0, "%s", UI_Msg(sd, n == -2 ? kMsgTimedOut : kMsgCorrupted));
        return 99;
      }
      return 2;
    }
    case kOptEvListUp:
    case kOptEvListDown: {
      if (g_list.sel < 0 || g_list.sel >= g_list.count) return 2;
      // The value is not stepped here, only wrapped: 2 becomes 0 and -1 becomes 1. The text is
      // then matched to it.
      ListItem& row = g_rows[g_list.sel];
      int v = row.value[1];
      if (v > 1) v = 0;
      if (v < 0) v = 1;
      row.value[1] = v;
      row.text[1] = yes_no(sd, v);
      return 2;
    }
    case kOptEvListConfirm: {
      // Confirming a row still at No does nothing, so an upgrade takes a deliberate change to Yes.
      if (g_list.sel < 0 || g_list.sel >= g_list.count || g_rows[g_list.sel].value[1] != 1) return 2;
      if (is(opt, kOptUpgradeFpga)) return upgrade_fpga(mon, sd, g_list.sel);
      RunUpgrade(mon, g_via_net, g_list.sel, g_brand, sd);
      return 99;
    }
    case kOptEvLeave:
      CleanUpgradeFolder();
      if (is(opt, kOptUpgradeNet)) fpga_set_panel_key_timeout(kKeyTimeout);
      return 2;
    default:
      return 2;
  }
}
