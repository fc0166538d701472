// The event log onto a stand-in USB disk: the space it needs, the file as
// written, the refusals, and that nothing is left mounted after any of them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_layout.h"
#include "common/system_log.h"
#include "export/quick_export.h"
#include "hal/root_path.h"
#include "sim/sim_disks.h"
#include "sign_util.h"
#include "ui/osd_fixture.h"

namespace {

// Exports a filled system log through SyslogExport_Set_tExpInfo and judges it by the return code,
// the captured output, the files in the folder behind the disk and the mounts that remain. The
// tests share one order: log entries first, then the unit, then the export, then ExpectReleased.
// SetUp fixes the clock and empties both the log and the unit list, so names and rows derived from
// the time can be written out literally.
constexpr int32_t kLeNow = 1700000000;  // 2023-11-14 22:13:20 UTC
constexpr const char* kLeFolder = "/board/disks/usb/20231114/221320";

class log_export : public osdtest::OsdFixture {
 protected:
  void SetUp() override {
    OsdFixture::SetUp();
    CLK_FakeEnable({kLeNow, 0});
    CLK_FakeAutoAdvance(true);
    SIM_DisksClear();
    // Zone index 0 with daylight saving off keeps local time equal to UTC, so 22:13:20 appears
    // unchanged in the folder, the file name and the log rows.
    pCfg->raw[kCfgTimeZoneIndex] = 0;
    wr_be16(pCfg->raw, kCfgDstFlags, 0);
    wr_be32(pCfg->raw, kCfgDateTime, 0x10);
    system_log_reset();
    tSysLogHeader st{};
    st.version = 0xD6000000u | 4000;
    system_log_init(kSysLogSlaveId, &st, 1000, 0);
    ASSERT_EQ(system_log_clear(), 0);
  }
  void TearDown() override {
    system_log_reset();
    SIM_DisksClear();
    CLK_FakeDisable();
    OsdFixture::TearDown();
  }
  static void Fill(int n) {
    // The value is the entry's running number, so Fill(3) leaves 0, 1 and 2 with 2 the newest. A
    // failed ASSERT here ends only this helper, which is why a caller may check the entry count
    // again.
    for (int k = 0; k < n; ++k) ASSERT_EQ(system_log_add(0x04000001, static_cast<uint32_t>(k)), 0);
  }
  // A USB disk whose statfs shows free bytes (in 4 KiB blocks).
  static void Disk(uint64_t free_bytes) {
    // The parent is made before the child. The results are ignored because an earlier case may
    // have left /board/disks in place.
    ROOT_Mkdir("/board/disks", 0755);
    ROOT_Mkdir("/board/disks/usb", 0755);
    ASSERT_EQ(SIM_DiskAttach({{"dev", "sdb"},
                              {"sg", "1"},
                              {"scsi", "1:0:0:0"},
                              {"bus", "usb"},
                              {"folder", "/board/disks/usb"},
                              {"figures", std::to_string(1ull << 30) + ":" + std::to_string(free_bytes) + ":1000"}}),
              0);
  }
  // Nothing of the export stays mounted or behind.
  void ExpectReleased() const {
    EXPECT_EQ(testutil::ReadFile(root_.path() + "/proc/mounts").find("/SyslogExport"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(ROOT_Path("/SyslogExport")));
  }
};

// The limit lies between 475 and 476 entries: 476 x 86 is 40,936 bytes and fits in ten 4 KiB
// blocks with 24 bytes to spare.
TEST_F(log_export, SpaceAndRefusals) {
  struct Case {
    const char* name;
    int entries;
    int64_t free_bytes;  // -1: only an optical drive
    int want;
  } cases[] = {
      // (entries + 1) x 86 bytes: 476 entries need 41,022 of the 40,960.
      {"476 entries on 40 KiB", 476, 40960, kLogExportNoSpace},
      {"480 entries on 40 KiB", 480, 40960, kLogExportNoSpace},
      {"475 entries on 40 KiB", 475, 40960, -1},  // written: 0 signed, 7 unsigned
      {"an empty log", 0, 1ll << 30, kLogExportNoLog},
      {"only an optical drive", 3, -1, kLogExportNoDevice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A USB disk left over from the case before would be picked in the optical-only case and hide
    // the refusal.
    SIM_DisksClear();
    ASSERT_EQ(system_log_clear(), 0);
    Fill(c.entries);
    ASSERT_EQ(system_log_get_num(), c.entries);
    if (c.free_bytes >= 0) {
      Disk(static_cast<uint64_t>(c.free_bytes));
    } else {
      ASSERT_EQ(SIM_DiskAttach({{"dev", "sr0"}, {"sg", "2"}, {"scsi", "2:0:0:0"}, {"bus", "usb"}}), 0);
      ASSERT_EQ(SIM_DiscLoad("sr0", {{"profile", "09"}, {"status", "0"}, {"leadout", "79:59:74"}}), 0);
    }
    testing::internal::CaptureStdout();
    const int rc = SyslogExport_Set_tExpInfo(0, sd_);
    const std::string log = testing::internal::GetCapturedStdout();
    // Signing is not prepared here as it is in the next test, so both results that can follow a
    // written file are accepted.
    if (c.want >= 0)
      EXPECT_EQ(rc, c.want);
    else
      EXPECT_TRUE(rc == kLogExportOk || rc == kLogExportSignFailed) << rc;
    // Compared both ways: the message must appear on a space refusal and be absent from the other
    // outcomes.
    EXPECT_EQ(log.find("Device no space") != std::string::npos, c.want == kLogExportNoSpace);
    ExpectReleased();
    std::filesystem::remove_all(ROOT_Path("/board/disks/usb"));
  }
}

TEST_F(log_export, WritesTheLogNewestFirstAndSignsIt) {
  const std::string why = signtest::EnterEth0();
  if (!why.empty()) GTEST_SKIP() << why;
  signtest::MakeUnitKey();
  Fill(3);
  // Index 0 is the newest entry, so the values become 0, 1, 42 and the first row must end in
  // 0000002A.
  ASSERT_EQ(system_log_modify(0, 0x04000001, 42), 0);  // the newest is told apart
  Disk(1ull << 30);
  const int rc = SyslogExport_Set_tExpInfo(0, sd_);
  ExpectReleased();
  const std::string folder = ROOT_Path(kLeFolder);
  const std::string text = testutil::ReadFile(folder + "/log_221320.txt");
  ASSERT_FALSE(text.empty()) << "no log file in " << folder;
  EXPECT_FALSE(std::filesystem::exists(folder + "/log_221320"));
  EXPECT_EQ(rc, kLogExportOk);
  // The signature keeps the name it was made for.
  EXPECT_EQ(signtest::Verify(folder + "/log_221320.sig", folder + "/log_221320.txt"), "");
  EXPECT_TRUE(std::filesystem::exists(folder + "/22AABBCC.gpg"));
  signtest::StopAgent();
  // The same code is shown in two ways: value 1 reads DISKADD INTDEV01, while 42 and 0 read NASADD
  // with the value in hex.
  EXPECT_EQ(text,
            "     ID       Date       Time      Code        Value\r\n"
            "       OFF   231114     221320     NASADD 0000002A\r\n"
            "       OFF   231114     221320    DISKADD INTDEV01\r\n"
            "       OFF   231114     221320     NASADD 00000000\r\n");
}

TEST_F(log_export, AFileThatCannotBeMadeIsNoExport) {
  Fill(2);
  Disk(1ull << 30);
  // The disk holds the day's folder as a link off the disk.
  const std::string away = ROOT_Path("/board/away");
  std::filesystem::create_directories(away);
  // The link can only be planted after Disk has made the folder it sits in.
  ASSERT_EQ(symlink(away.c_str(), ROOT_Path("/board/disks/usb/20231114").c_str()), 0);
  EXPECT_EQ(SyslogExport_Set_tExpInfo(0, sd_), kLogExportNoDevice);
  ExpectReleased();
  // An empty target folder proves that nothing was written through the link, which the return code
  // alone would not show.
  EXPECT_TRUE(std::filesystem::is_empty(away));
}

}  // namespace
