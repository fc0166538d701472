// The upgrade pages: FPGA images burnt and read back, the recovery copy a
// failed read-back leaves, software packages applied by RunUpgrade with its
// log entry, and the blind upgrade's FPGA half.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "board/fw_version.h"
#include "board/upgrade_info.h"
#include "board/upgrade_pack.h"
#include "common/md5.h"
#include "common/system_log.h"
#include "core/fpga_recovery.h"
#include "core/prog_exit.h"
#include "event_page_fixture.h"
#include "hal/root_path.h"
#include "menu/callback_upgrade.h"
#include "netns_util.h"
#include "sim/board.h"
#include "sim/sim_disks.h"
#include "sim/spi_flash.h"
#include "test_util.h"
#include "ui/cmd_thread.h"
#include "ui/menu_draw.h"

namespace {

// The tests drive the upgrade pages through their list events, and RunUpgrade and CMD_BlindUpgrade
// directly, against a simulated USB stick and SPI flash. The fixture puts recorders in place of
// both ProgExitRoutine hooks, so a requested exit becomes an entry in g_upg_exits and the test
// goes on to look at what was left behind. A test first puts an image or package on the stick or
// an FTP server, then enters the page to build its list, sets the row to 1 and confirms. The
// result is read from the recorded exit, the flash, the recovery folder and the system log.
struct UpgExit {
  uint32_t type;
  int flags;
};
// Global because the recorders are lambdas without captures. The tests expect exactly one entry
// per upgrade, so it is emptied in SetUp and again before each pass of a loop.
std::vector<UpgExit> g_upg_exits;

constexpr const char* kFpgaImage = "hx930-1234.fpg";

class upgrade_page : public evttest::EventPage {
 protected:
  void SetUp() override {
    EventPage::SetUp();
    tUpgradeInfo info;
    UPG_BuildInfo(0x20, 5, &info);
    SetUpgradeInfo(&info);
    system_log_reset();
    tSysLogHeader st{};
    st.version = 0xD6000000u | 4000;
    system_log_init(kSysLogSlaveId, &st, 1000, 0);
    SIM_DisksClear();
    SIM_RegisterDevices();
    for (const char* d : {"/proc", "/mtd0", "/board/disks/sda/upd_930s"})
      std::filesystem::create_directories(ROOT_ResolveForWrite(d));
    testutil::WriteFile(ROOT_ResolveForWrite("/proc/cpuinfo"), "processor\t: 0\nhwinfo\t\t: HX930-FPGA-F1\n");
    if (!std::filesystem::exists(ROOT_ResolveForWrite("/proc/mounts")))
      testutil::WriteFile(ROOT_ResolveForWrite("/proc/mounts"), "");
    FW_RereadFpgaVer();
    // The attached folder is the one Stick() writes below, so files a test puts there are on the
    // stick. A failed assertion here ends SetUp, and gtest then skips the test body but still runs
    // TearDown.
    ASSERT_EQ(SIM_DiskAttach({{"dev", "sda"}, {"bus", "usb"}, {"fs", "vfat"}, {"parts", "0"},
                              {"folder", "/board/disks/sda"}}),
              0);
    g_upg_exits.clear();
    // Both tables get the same recorder, so an exit is seen whichever of them it is asked through.
    // The recorder returns, so the caller carries on to its own return value.
    PEX_CallOps()->ProgExitRoutine = [](uint32_t type, int flags) { g_upg_exits.push_back({type, flags}); };
    UI_CmdThreadOps()->ProgExitRoutine = [](uint32_t type, int flags) { g_upg_exits.push_back({type, flags}); };
  }
  void TearDown() override {
    CleanUpgradeFolder();
    PEX_ResetCallOps();
    UI_ResetCmdThreadOps();
    SIM_DisksClear();
    FW_RereadFpgaVer();
    // The base goes last, so that the cleaning above still runs in the surroundings
    // EventPage::SetUp made.
    EventPage::TearDown();
  }
  // The code under test takes board paths, while std::filesystem and the shell need the place on
  // the host where such a path really lies.
  static std::string Host(const std::string& p) { return ROOT_ResolveForWrite(p.c_str()); }
  static std::string Stick(const std::string& name) { return Host("/board/disks/sda/upd_930s/" + name); }
  // Appends to the settings, so lines from earlier calls in the same test stay in force. The flash
  // is reset as well, so call this before the burn whose result is checked.
  static void Setting(const std::string& line) {
    const std::string f = Host("/board/settings");
    testutil::WriteFile(f, testutil::ReadFile(f) + line + "\n");
    SIM_ReloadSettings();
    SIM_SpiFlashReset();
  }
  // An FPGA image whose bytes are nowhere 0xFF, so a byte left erased shows.
  static std::string PutFpga() {
    std::string bytes(3000, '\0');
    // Values run from 0 to 250 and start again at byte 251. The period does not divide 256, so
    // byte 256 holds 5 where byte 0 holds 0, and data shifted by 256 bytes would not compare
    // equal.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
    testutil::WriteFile(Stick(kFpgaImage), bytes);
    return bytes;
  }
  // Enters the page, sets row 0 to value and confirms.
  int32_t Pick(int id, int value) {
    // Entering builds the list, so it has to come before the row is looked up and set.
    EXPECT_EQ(Event(id, kOptEvEnter), 2);
    ListDesc* l = MENU_UpgradeList();
    EXPECT_EQ(l->count, 1);
    l->sel = 0;
    // This value is the row's answer: 0 is No and makes the confirm return 2, 1 applies the row
    // and makes it return 99.
    l->items[0].value[1] = value;
    return Event(id, kOptEvListConfirm);
  }
  static bool Exists(const char* p) { return std::filesystem::exists(Host(p)); }
};

TEST_F(upgrade_page, TheThreeItemsAreListPagesOfVersionInfo) {
  for (int id : {kOptUpgradeLocal, kOptUpgradeNet, kOptUpgradeFpga}) {
    ASSERT_NE(Rec(id), nullptr) << id;
    EXPECT_EQ(Rec(id)->kind, kOptListPage) << id;
  }
}

TEST_F(upgrade_page, ARowLeftAtNoDoesNothing) {
  // The image is present, so only the row's answer keeps it from being burnt.
  PutFpga();
  EXPECT_EQ(Pick(kOptUpgradeFpga, 0), 2);
  EXPECT_TRUE(g_upg_exits.empty());
  EXPECT_EQ(SIM_SpiPagesProgrammed(), 0);
  // The row shows the part of the file name between the dash and the extension: "hx930-1234.fpg"
  // gives "1234".
  EXPECT_STREQ(MENU_UpgradeList()->items[0].text[0], "1234");
}

TEST_F(upgrade_page, AnFpgaImageIsBurntAndAFailedReadBackLeavesTheRecoveryCopy) {
  struct Case {
    const char* setting;
    uint32_t exit;
    bool recovery;
  } cases[] = {{"", 0xFF000002u, false}, {"flash.stuck_byte = 300", 0xFF000003u, true}};
  // The clean case must come first. Setting() only appends, so a stuck byte set in one pass would
  // still be there in the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    g_upg_exits.clear();
    // Removed so that the folder's presence further down tells about this pass alone.
    std::filesystem::remove_all(Host(kFpgaRecoveryDir));
    if (*c.setting) Setting(c.setting);
    const std::string bytes = PutFpga();
    EXPECT_EQ(Pick(kOptUpgradeFpga, 1), 99);
    ASSERT_EQ(g_upg_exits.size(), 1u);
    // A good burn asks for 0xFF000002 and a failed read-back for 0xFF000003. In the RunUpgrade
    // test the same two codes are the other way round: 3 follows success and 2 failure.
    EXPECT_EQ(g_upg_exits[0].type, c.exit);
    EXPECT_EQ(g_upg_exits[0].flags, 9);
    const std::vector<uint8_t> flash = SIM_SpiFlashData();
    // Compares the image's 3000 bytes with the flash from offset 0. The cast is needed where char
    // is signed: byte 200 would be -56 there and never equal the flash's 200.
    EXPECT_EQ(std::equal(bytes.begin(), bytes.end(), flash.begin(), [](char a, uint8_t b) {
                return static_cast<uint8_t>(a) == b;
              }),
              !c.recovery);
    ASSERT_EQ(Exists(kFpgaRecoveryDir), c.recovery);
    if (!c.recovery) continue;
    EXPECT_EQ(testutil::ReadFile(Host(kFpgaRecoveryImage)), bytes);
    // Run inside the folder, so md5sum sees the bare file name. Only its 32 hex digits are used,
    // because the recovery file has a single space before the name where md5sum prints two
    // characters.
    const std::string md5sum =
        testutil::Run({"/bin/sh", "-c", "cd '" + Host(kFpgaRecoveryDir) + "' && md5sum fpga.bin"}).out;
    ASSERT_GE(md5sum.size(), 32u);
    EXPECT_EQ(testutil::ReadFile(Host(kFpgaRecoveryMd5)), md5sum.substr(0, 32) + " fpga.bin\n");
    // Takes the board path, not the host path, and checks that the image and its sum file are
    // accepted together.
    EXPECT_EQ(COM_CheckFileMD5(kFpgaRecoveryImage), 0);
    EXPECT_EQ(testutil::ReadFile(Host(kFpgaRecoveryRetry)), "5");
  }
}

TEST_F(upgrade_page, RunUpgradeRebootsAfterSuccessAndHaltsWithBit31AfterFailure) {
  // A package of one file that is no component: applied without burning.
  const std::string work = Host("/work");
  std::filesystem::create_directories(work);
  testutil::WriteFile(work + "/readme", "notes");
  const std::string pkg = "hx930-0000000000003600.tgz";
  ASSERT_TRUE(testutil::Sh("tar -czf '" + Stick(pkg) + "' -C '" + work + "' readme"));
  // The cd keeps the folder out of the .md5 file, which then names the package alone.
  ASSERT_TRUE(testutil::Sh("cd '" + Host("/board/disks/sda/upd_930s") + "' && md5sum " + pkg + " > " + pkg + ".md5"));
  for (bool bad : {false, true}) {
    SCOPED_TRACE(bad);
    g_upg_exits.clear();
    char list[kUpgListMax][kUpgVerLen];
    ASSERT_EQ(search_updfile(list, 16, -1), 1);
    // The package changes after it was listed while its .md5 stays as it was, so the failure
    // arises in RunUpgrade and not in the search. The file stays changed, which is why the bad
    // pass is the last.
    if (bad) testutil::WriteFile(Stick(pkg), "changed after the listing");
    const int rc = RunUpgrade(0, 0, 0, static_cast<int>(sd_->brand_id), sd_);
    EXPECT_EQ(rc != 0, bad);
    ASSERT_EQ(g_upg_exits.size(), 1u);
    EXPECT_EQ(g_upg_exits[0].type, bad ? 0xFF000002u : 0xFF000003u);
    EXPECT_EQ(g_upg_exits[0].flags, 8);
    tSysLogEntry e{};
    // The log is not emptied between the passes, so index 0 has to give the newest entry for the
    // second pass to see its own.
    ASSERT_EQ(system_log_get(0, &e), 0);
    EXPECT_EQ(uint32_t{e.code}, 0x03000001u);
    // The first byte, 0x48, leaves bit 31 free to mark a failure: 0x48583933 becomes 0xC8583933.
    EXPECT_EQ(uint32_t{e.value}, (bad ? 0x80000000u : 0u) | 0x48583933u);  // "HX93"
  }
}

TEST_F(upgrade_page, TheBlindUpgradeBurnsAnFpgaImageAloneAndReboots) {
  Setting("flash.stuck_byte = 300");
  const std::string bytes = PutFpga();
  // No page is entered and no row is set; the image is found on the stick without them. The stuck
  // byte makes the read-back fail, which gives the same exit and recovery files as the page does.
  CMD_BlindUpgrade(sd_);
  ASSERT_EQ(g_upg_exits.size(), 1u);
  EXPECT_EQ(g_upg_exits[0].type, 0xFF000003u);
  EXPECT_EQ(g_upg_exits[0].flags, 9);
  EXPECT_EQ(testutil::ReadFile(Host(kFpgaRecoveryImage)), bytes);
  EXPECT_EQ(testutil::ReadFile(Host(kFpgaRecoveryRetry)), "5");
}

// An FTP server (Debian's python3-pyftpdlib) with one account over a folder.
constexpr const char kUpgFtpPeer[] = R"PY(
import sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
port, root, user, pw, ready = sys.argv[1:6]
auth = DummyAuthorizer()
auth.add_user(user, pw, root, perm="elr")
FTPHandler.authorizer = auth
server = FTPServer(("127.0.0.1", int(port)), FTPHandler)
open(ready, "w").close()
server.serve_forever()
)PY";

TEST_F(upgrade_page, TheInternetPageListsTheServersPackageAndAppliesIt) {
  const std::string why = testutil::EnterTestNetns();
  if (!why.empty()) GTEST_SKIP() << why;
  // The server's "fw" is what ftp_folder is set to below; the package lies in upd_930s under it,
  // the folder name also used on the stick.
  const std::string ftp = Host("/work/ftp"), files = ftp + "/fw/upd_930s";
  std::filesystem::create_directories(files);
  std::filesystem::create_directories(Host("/work/pkg"));
  testutil::WriteFile(Host("/work/pkg/readme"), "notes");
  const std::string pkg = "hx930-0000000000003600.tgz";
  ASSERT_TRUE(testutil::Sh("tar -czf '" + files + "/" + pkg + "' -C '" + Host("/work/pkg") + "' readme"));
  ASSERT_TRUE(testutil::Sh("cd '" + files + "' && md5sum " + pkg + " > " + pkg + ".md5"));
  testutil::WriteFile(Host("/work/peer.py"), kUpgFtpPeer);
  // The board's wget is the host's.
  std::filesystem::create_directories(Host("/bin"));
  std::filesystem::create_symlink("/usr/bin/wget", Host("/bin/wget"));
  const int port = testutil::FreeTcpPort();
  testutil::Peer peer({"/usr/bin/python3", Host("/work/peer.py"), std::to_string(port), ftp, "dvr", "Ftp-pw7",
                       Host("/work/ready")});
  // The peer writes this file only after its server object holds the port, so the page cannot
  // connect too early.
  ASSERT_TRUE(testutil::WaitUntil([&] { return Exists("/work/ready"); }));
  tUpgradeInfo info;
  // Fills the whole structure first; the server, folder and account are then written over it, and
  // SetUpgradeInfo hands over the result.
  UPG_BuildInfo(0x20, 5, &info);
  snprintf(info.ftp_server, sizeof info.ftp_server, "127.0.0.1:%d", port);
  snprintf(info.ftp_folder, sizeof info.ftp_folder, "fw");
  snprintf(info.ftp_user, sizeof info.ftp_user, "dvr");
  snprintf(info.ftp_pwd, sizeof info.ftp_pwd, "Ftp-pw7");
  SetUpgradeInfo(&info);

  EXPECT_EQ(Event(kOptUpgradeNet, kOptEvEnter), 2);
  ListDesc* l = MENU_UpgradeList();
  ASSERT_EQ(l->count, 1);
  // The 16 digits of the file name are shown in groups of four.
  EXPECT_STREQ(l->items[0].text[0], "0000-0000-0000-3600");
  EXPECT_EQ(Event(kOptUpgradeNet, kOptEvListConfirm), 2);  // left at "No"
  EXPECT_TRUE(g_upg_exits.empty());
  l->sel = 0;
  l->items[0].value[1] = 1;
  EXPECT_EQ(Event(kOptUpgradeNet, kOptEvListConfirm), 99);
  ASSERT_EQ(g_upg_exits.size(), 1u);
  EXPECT_EQ(g_upg_exits[0].type, 0xFF000003u);
  EXPECT_EQ(g_upg_exits[0].flags, 8);
  tSysLogEntry e{};
  ASSERT_EQ(system_log_get(0, &e), 0);
  EXPECT_EQ(uint32_t{e.code}, 0x03000001u);
  EXPECT_EQ(uint32_t{e.value}, 0x48583933u);
}

TEST_F(upgrade_page, TheInternetPageWithoutAServerShowsNoList) {
  const std::string why = testutil::EnterTestNetns();
  if (!why.empty()) GTEST_SKIP() << why;
  tUpgradeInfo info;
  UPG_BuildInfo(0x20, 5, &info);
  // Nothing listens on this port, so the connection is refused.
  snprintf(info.ftp_server, sizeof info.ftp_server, "127.0.0.1:%d", testutil::FreeTcpPort());
  SetUpgradeInfo(&info);
  Event(kOptUpgradeNet, kOptEvEnter);
  EXPECT_EQ(MENU_UpgradeList()->count, 0);
  // Confirming with no rows must neither fail nor ask for an exit.
  EXPECT_EQ(Event(kOptUpgradeNet, kOptEvListConfirm), 2);
  EXPECT_TRUE(g_upg_exits.empty());
}

}  // namespace
