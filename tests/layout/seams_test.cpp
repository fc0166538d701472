// The program's upward seams after the install that main runs: every row
// of a table that a lower layer calls upward holds its owner's function, or
// stands in the table below of rows whose owners cannot be built here. A
// row filled by its owner leaves that table in the same change.
// ctest-link: static
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/install.h"
#include "board/board_up_ops.h"
#include "board/main_up_ops.h"
#include "board/uboot_update.h"
#include "board/upgrade_pack.h"
#include "common/config_ops.h"
#include "common/http_net.h"
#include "common/random_bytes.h"
#include "common/syslog_board.h"
#include "common/syslog_text.h"
#include "core/alarm_ops.h"
#include "core/board_ops.h"
#include "core/boot_reason.h"
#include "core/ddns_thread.h"
#include "core/disk_repair_start.h"
#include "core/disk_watchers.h"
#include "core/display_ops.h"
#include "core/ip_ptz_link.h"
#include "core/ipcam_feed.h"
#include "core/menu_ops.h"
#include "core/net_ops.h"
#include "core/net_services.h"
#include "core/osd_redraw.h"
#include "core/pb_ops.h"
#include "core/port_assign.h"
#include "core/prog_exit.h"
#include "core/reapply.h"
#include "core/rec_faults.h"
#include "core/rec_sched_ctl.h"
#include "core/rec_store.h"
#include "core/serial_ops.h"
#include "core/soft_wdog.h"
#include "core/startup_modules.h"
#include "core/supervision.h"
#include "core/temp_callbacks.h"
#include "core/ui_ops.h"
#include "core/web_dome.h"
#include "core/web_ops.h"
#include "core/web_users.h"
#include "disk/disc_info.h"
#include "disk/format_hd.h"
#include "menu/menu_web_ops.h"
#include "disk/nas_ops.h"
#include "hal/hal.h"
#include "disk/raid.h"
#include "net/interfaces_file.h"
#include "net/mail_up_ops.h"
#include "net/ntp.h"
#include "net/twoway_audio.h"
#include "store/mount_record.h"
#include "store/playback_feed_ops.h"
#include "store/record_splice.h"
#include "ui/cmd_thread.h"
#include "ui/export_ops.h"
#include "export/export_web_ops.h"
#include "ui/gps_text.h"
#include "ui/ipc_command.h"
#include "ui/ipcam_ops.h"
#include "ui/live_ops.h"
#include "ui/menu_states.h"
#include "ui/optcfg_http.h"
#include "ui/pb_cmd_ops.h"
#include "ui/play_state_ops.h"
#include "ui/rec_status.h"
#include "ui/search_calendar.h"
#include "ui/state_ops.h"
#include "test_util.h"

namespace {

struct Table {
  const char* name;
  void* live;
  size_t size;
};
#define TABLE(type, accessor) Table{#type, accessor(), sizeof(type)}

// The upward tables: a lower layer calls, a higher one fills.
std::vector<Table> Tables() {
  return {
    TABLE(tBoardUpOps, BOARD_UpOps),
    TABLE(tMainUpOps, MAIN_UpOps),
    TABLE(tUbootDisplayOps, UBT_DisplayOps),
    TABLE(tUpgradeChipOps, UPG_ChipOps),
    TABLE(tCfgIpcamOps, CFG_IpcamOps),
    TABLE(tCfgNetOps, CFG_NetOps),
    TABLE(tCfgSerialOps, CFG_SerialOps),
    TABLE(tCfgStoreOps, CFG_StoreOps),
    TABLE(tCfgUiOps, CFG_UiOps),
    TABLE(tHttpNetOps, HTTP_NetOps),
    TABLE(tHalMountOps, HAL_MountOps),
    TABLE(tMailUpOps, MAIL_UpOps),
    TABLE(tNtpUpOps, NTP_UpOps),
    TABLE(tTwoWayAudioOps, TWA_Ops),
    TABLE(tSysLogBoardOps, SYSLOG_BoardOps),
    TABLE(tSyslogTextOps, SyslogText_Ops),
    TABLE(tCoreAlarmDevOps, CORE_AlarmDevOps),
    TABLE(tCoreAlarmUiOps, CORE_AlarmUiOps),
    TABLE(tBootReasonOps, CORE_BootReasonOps),
    TABLE(tDiskRepairOps, CORE_DiskRepairOps),
    TABLE(tDiskWatcherOps, CORE_DiskWatcherOps),
    TABLE(tCoreDispDevOps, CORE_DispDevOps),
    TABLE(tIPCamClientOps, CORE_IPCamClientOps),
    TABLE(tIpPtzLinkOps, CORE_IpPtzLinkOps),
    TABLE(tCoreMenuOps, CORE_MenuOps),
    TABLE(tMenuWebOps, MENU_WebOps),
    TABLE(tCoreNetOps, CORE_NetOps),
    TABLE(tNetServiceOps, CORE_NetServiceOps),
    TABLE(tOsdRedrawOps, OSDR_Ops),
    TABLE(tCorePbUiOps, CORE_PbUiOps),
    TABLE(tPortDialOps, PORT_DialOps),
    TABLE(tProgExitOps, PEX_Ops),
    TABLE(tReapplyOps, CORE_ReapplyOps),
    TABLE(tRecFaultOps, REC_FaultOps),
    TABLE(tRecSchedCtlOps, CORE_RecSchedCtlOps),
    TABLE(tCoreSerialOps, CORE_SerialOps),
    TABLE(tStartupUpOps, CORE_StartupUpOps),
    TABLE(tSuperOps, SUP_Ops),
    TABLE(tTempCbOps, CORE_TempCbOps),
    TABLE(tCoreUiOps, CORE_UiOps),
    TABLE(tCoreDomeOps, CORE_DomeOps),
    TABLE(tCoreWebOps, CORE_WebOps),
    TABLE(tWebUsersOps, CORE_WebUsersOps),
    TABLE(DiscMmcOps, DiscMmc_Ops),
    TABLE(FormatOps, FMT_Ops),
    TABLE(tNASOps, NAS_Ops),
    TABLE(tRaidOps, RAID_Ops),
    TABLE(tMountRecordNetOps, MT_RecordNetOps),
    TABLE(tPlaybackFeedOps, STORE_PlaybackFeedOps),
    TABLE(tRecordWriterBoardOps, RW_BoardOps),
    TABLE(tUiExportOps, UI_ExportOps),
    TABLE(tExportWebOps, EXP_WebOps),
    TABLE(tUiSerialOps, UI_SerialOps),
    TABLE(tIpcPeerOps, IPC_PeerOps),
    TABLE(tIpcPlaybackOps, IPC_PlaybackOps),
    TABLE(tUiIpcamOps, UI_IpcamOps),
    TABLE(tLiveOps, UI_LiveOps),
    TABLE(tMenuStateOps, UI_MenuStateOps),
    TABLE(tOptCfgPageOps, UI_OptCfgPageOps),
    TABLE(tUiPbCmdOps, UI_PbCmdOps),
    TABLE(tUiPlayStateOps, UI_PlayStateOps),
    TABLE(tRecStatusOps, UI_RecStatusOps),
    TABLE(tSearchStoreOps, UI_SearchStoreOps),
  };
}

// Tables a caller keeps for its tests, calling down or within its folder:
// their defaults are the real calls.
const std::set<std::string> kTestSeams = {
    "HalBoardOps", "HalDeviceOps", "HalWindowOps", "tPwrOps", "tRandomOps",
    "tStateRoutineOps", "tCoreBoardOps", "tDdnsOps", "tExitCallOps", "tStartupOps",
    "tIfaceFileOps", "tCmdThreadOps", "tStateLinkOps", "tRecStoreOps", "tSoftWdogOps",
    "tCorePbDevOps", "tMenuDomeOps", "tMenuRecOps", "tMenuPosOps", "tMenuPlayOps",
    "tMenuIpcamOps", "tCom2KeyboardOps", "tIpQueryOps", "tRtspLinkOps", "tKeyboardDownOps",
    "tMenuExportOps", "tMenuDevOps", "tVirtKbOps", "tGuiLinkOps", "tMenuNtpOps",
    "tMenuRs485Ops", "tMenuKeyboardOps", "tMenuDialOps", "tExpGenOps", "tMenuNetOps",
    "tMenuDiscOps", "tMenuSignOps", "tRmtPbOps", "tRmtCfgOps", "SystemLogPageOps", "tIpDomeOps",
    "tRmtFormOps", "tPosBoardOps", "tRmtVideoOps", "tRmtUpgradeOps", "tRmtSysPageOps", "tRmtTalkOps", "tRmtListOps",
    "tRtspEventOps",
    "tRmtPbFormOps", "tRmtDiskOps", "tRmtBurnOps", "tMenuStorageOps", "tLoginGuardOps",
};
// Rows of upward tables that are such seams themselves, or that their
// owner fills when it starts rather than at the install.
const std::set<std::string> kNotAtInstall = {
    "tProgExitOps.EndProcess",                  // the power seam
    "tLiveOps.platform_split_disp",             // the board's own
    "tSysLogBoardOps.DVR_ReadI2CMultiData",     // when the main board device opens
    "tSysLogBoardOps.DVR_SendI2CMultiData",
};

// Rows whose owners cannot be built here, as table.row, the owner and why
// it is not in this tree. An owner that is a folder of src/ is built, so its
// rows hold its functions and never stand here.
struct Unbuilt {
  const char* owner;
  const char* reason;
};
const std::map<std::string, Unbuilt> kExpectedDefaults = {};

// Whether an owner is a folder of the recorder's sources.
bool OwnerBuilt(const std::string& owner) {
  return !owner.empty() && std::filesystem::is_directory(std::string(DVR_SOURCE_DIR) + "/src/" + owner);
}

// Every header under src/, read once.
const std::vector<std::pair<std::string, std::string>>& Headers() {
  static const std::vector<std::pair<std::string, std::string>> all = [] {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(std::string(DVR_SOURCE_DIR) + "/src"))
      if (e.path().extension() == ".h") out.emplace_back(e.path(), "\n" + testutil::ReadFile(e.path()));
    return out;
  }();
  return all;
}

// Row names of a struct of function pointers, in order, read from its
// header: the first (*name) of each declaration, as a row's own parameters
// may be function pointers too.
std::vector<std::string> RowNames(const std::string& type) {
  const std::string head = "\nstruct " + type + " {";
  const std::regex row("\\(\\s*\\*\\s*(\\w+)\\s*\\)");
  for (const auto& [path, text] : Headers()) {
    const size_t at = text.find(head);
    if (at == std::string::npos) continue;
    std::istringstream body(text.substr(at + head.size(), text.find("\n};", at) - at - head.size()));
    std::vector<std::string> rows;
    std::string decl;
    for (std::string line; std::getline(body, line);) {
      if (const size_t c = line.find("//"); c != std::string::npos) line.resize(c);
      decl += line;
      if (decl.find(';') == std::string::npos) continue;
      if (std::smatch r; std::regex_search(decl, r, row)) rows.push_back(r[1]);
      decl.clear();
    }
    return rows;
  }
  return {};
}

struct Symbol {
  char kind;
  std::string name;
};
// Defined symbols of a binary by address, names demangled.
std::map<uintptr_t, Symbol> Symbols(const std::string& bin) {
  const testutil::RunResult r = testutil::Run({"/usr/bin/nm", "-C", "--defined-only", bin}, {}, 120000);
  std::map<uintptr_t, Symbol> out;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    if (line.size() < 20 || line[16] != ' ' || line[18] != ' ') continue;
    out[std::strtoull(line.substr(0, 16).c_str(), nullptr, 16)] = {line[17], line.substr(19)};
  }
  return out;
}

TEST(Seams, EveryUpwardRowHoldsItsOwnerOrIsAnUnbuiltOwnersDefault) {
  std::vector<Table> tables = Tables();
  std::vector<std::vector<void*>> defaults;
  for (const Table& t : tables) {
    std::vector<void*> rows(t.size / sizeof(void*));
    memcpy(rows.data(), t.live, t.size);
    defaults.push_back(rows);
  }
  DVR_InstallOps();

  // Where this binary is loaded, from a function whose address both sides know.
  const std::map<uintptr_t, Symbol> own = Symbols(std::filesystem::read_symlink("/proc/self/exe"));
  uintptr_t install_at = 0;
  for (const auto& [addr, s] : own)
    if (s.name == "DVR_InstallOps()") install_at = addr;
  ASSERT_NE(install_at, 0u);
  const uintptr_t base = reinterpret_cast<uintptr_t>(&DVR_InstallOps) - install_at;
  std::vector<std::string> unfilled, stale;
  for (size_t i = 0; i < tables.size(); ++i) {
    const Table& t = tables[i];
    const std::vector<std::string> names = RowNames(t.name);
    ASSERT_EQ(names.size() * sizeof(void*), t.size) << t.name << ": every row a function pointer";
    void* const* live = static_cast<void* const*>(t.live);
    for (size_t r = 0; r < names.size(); ++r) {
      const std::string row = std::string(t.name) + "." + names[r];
      bool least = false;
      if (live[r] == defaults[i][r]) {
        // A default that is a program-wide function is the real one.
        const auto it = own.find(reinterpret_cast<uintptr_t>(live[r]) - base);
        least = !live[r] || it == own.end() || it->second.kind != 'T' ||
                it->second.name.find("(anonymous namespace)") != std::string::npos;
      }
      if (kNotAtInstall.count(row)) continue;
      const auto exp = kExpectedDefaults.find(row);
      const bool expected = exp != kExpectedDefaults.end();
      if (least && !expected) unfilled.push_back(row);
      if (!least && expected) stale.push_back(row);
    }
  }
  auto join = [](const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& x : v) s += "\n  " + x;
    return s;
  };
  EXPECT_TRUE(unfilled.empty()) << "rows at their least form:" << join(unfilled);
  EXPECT_TRUE(stale.empty()) << "rows filled but still listed as defaults:" << join(stale);
}

// A row may wait only for an owner outside this tree, and says why.
TEST(Seams, ExpectedDefaultsWaitOnlyForOwnersNotBuiltHere) {
  for (const auto& [row, why] : kExpectedDefaults) {
    EXPECT_FALSE(OwnerBuilt(why.owner)) << row << ": its owner src/" << why.owner << " is built";
    EXPECT_TRUE(why.reason && *why.reason) << row << ": no reason given";
  }
  // The check itself: every layer of the recorder counts as built.
  for (const char* folder : {"ui", "menu", "serial", "export", "net"}) EXPECT_TRUE(OwnerBuilt(folder)) << folder;
  EXPECT_FALSE(OwnerBuilt("front-end process"));
}

// A new table is either upward, and listed above, or a test seam.
TEST(Seams, EveryOpsTableIsListed) {
  std::set<std::string> listed = kTestSeams;
  for (const Table& t : Tables()) listed.insert(t.name);
  for (const auto& [path, text] : Headers())
    for (size_t at = text.find("\nstruct "); at != std::string::npos; at = text.find("\nstruct ", at + 1)) {
      const std::string name = text.substr(at + 8, text.find_first_of(" {;\n", at + 8) - at - 8);
      if (name.size() > 3 && name.ends_with("Ops")) {
        EXPECT_TRUE(listed.count(name)) << name << " in " << path;
      }
    }
}

}  // namespace
