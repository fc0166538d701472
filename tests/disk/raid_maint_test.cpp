// ctest-labels: sim
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstring>
#include <vector>

#include "common/clock.h"
#include "common/power.h"
#include "disk/jmb_consts.h"
#include "disk/jmb_maint.h"
#include "disk/raid.h"
#include "raid_fixture.h"

namespace {

// An image the stand-in controller takes: tag, its firmware line, '2', the
// byte for its capability bits, the fixed bytes and its command signature.
std::vector<uint8_t> Image(size_t n = 1000) {
  // The signature copy below writes bytes 92 to 95, so n must be at least 96; the tests pass 700
  // or use the default of 1000.
  std::vector<uint8_t> img(n);
  // Because 13 is odd, the pattern runs through all 256 byte values before it repeats, so a block
  // written a few bytes off its place does not compare equal.
  for (size_t i = 0; i < n; ++i) img[i] = static_cast<uint8_t>(i * 13 + 5);
  // The tag is stored low byte first, and the "no tag" case breaks it by flipping one bit of this
  // byte.
  img[0] = jmb::kFirmwareImageTag & 0xFF;
  img[1] = jmb::kFirmwareImageTag >> 8;
  img[2] = 1;  // the stand-in's sub-version
  img[3] = '2';
  img[4] = 12;  // capability bits 0
  img[5] = img[6] = 0;
  img[7] = 0x8F;
  img[11] = 0xE0;
  img[14] = img[15] = 0;
  memcpy(img.data() + 92, &gJmbCmdSignature, 4);
  return img;
}

class RaidMaint : public ::testing::Test {
 protected:
  // The images must exist before the controller is put over them, and the scan comes last because
  // it fills slot 0, which the tests address by index. A failed ASSERT here keeps the test body
  // from running.
  void SetUp() override {
    root.disk("sda");
    root.disk("sdb");
    ctl = SIM_RaidAdd({"sda", "sdb"});
    ASSERT_EQ(JMB_ScanControllers(nullptr), 1);
  }
  // Declared before root, so the clock is already in place when the root is built and is destroyed
  // after it.
  AutoClock clock;
  RaidRoot root;
  int ctl = 0;
};

TEST_F(RaidMaint, FirmwareUpdateResults) {
  struct Case {
    const char* name;
    // A case spoils either the image, the controller's flash behaviour or the node path. The
    // lambdas capture nothing, which is what lets them convert to this plain function pointer.
    void (*change)(std::vector<uint8_t>&, int ctl);
    int mode;
    int want;
  } cases[] = {
      {"written and verified", [](std::vector<uint8_t>&, int) {}, 1, 0},
      {"both areas", [](std::vector<uint8_t>&, int) {}, 2, 0},
      {"no tag", [](std::vector<uint8_t>& i, int) { i[0] ^= 1; }, 1, kJmbFwBadImage},
      {"no '2'", [](std::vector<uint8_t>& i, int) { i[3] = '1'; }, 1, kJmbFwBadImage},
      {"too short", [](std::vector<uint8_t>& i, int) { i.resize(200); }, 1, kJmbFwBadImage},
      {"other firmware line", [](std::vector<uint8_t>& i, int) { i[2] = 7; }, 1, kJmbFwSubVersion},
      {"other model", [](std::vector<uint8_t>& i, int) { i[4] = 13; }, 1, kJmbFwModel},
      {"other signature", [](std::vector<uint8_t>& i, int) { i[92] ^= 1; }, 1, kJmbFwSignature},
      {"fixed bytes", [](std::vector<uint8_t>& i, int) { i[7] = 0; }, 1, kJmbFwFixedBytes},
      {"reserved word", [](std::vector<uint8_t>& i, int) { i[15] = 1; }, 1, kJmbFwReserved},
      {"unknown mode", [](std::vector<uint8_t>&, int) {}, 3, kJmbFwMode},
      {"verify mismatch", [](std::vector<uint8_t>&, int c) { SIM_RaidSetFlash(c, {1, 1, true}); }, 1, kJmbFwVerify},
      {"busy past the limit", [](std::vector<uint8_t>&, int c) { SIM_RaidSetFlash(c, {1, 1000000, false}); }, 1,
       kJmbFwBusy},
      {"node does not open", [](std::vector<uint8_t>&, int) { strcpy(gJmbDevSlots[0].path, "/dev/sdk"); }, 1,
       kJmbFwUnreachable},
  };
  // Sleeps end at once: the busy case polls 5 x 1000 times, 200 ms apart.
  CLK_FakeAutoAdvance(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char path[128];
    // The "node does not open" case overwrites the global slot path, so it is saved here and put
    // back after the call; otherwise later cases would also fail to open the node.
    memcpy(path, gJmbDevSlots[0].path, sizeof(path));
    // Flash settings outlive a round, so they are reset before the case's own change runs. The
    // other way round, the reset would wipe out the mismatch and busy settings.
    SIM_RaidSetFlash(ctl, {1, 1, false});
    std::vector<uint8_t> img = Image();
    c.change(img, ctl);
    testing::internal::CaptureStdout();
    EXPECT_EQ(JMB_UpdateFirmware(0, c.mode, img.size(), img.data()), c.want);
    testing::internal::GetCapturedStdout();
    memcpy(gJmbDevSlots[0].path, path, sizeof(path));
  }
  // Even with a null image of length 0 the answer is the unreachable code and not the bad image
  // code, so the slot has to be judged before the image is looked at.
  EXPECT_EQ(JMB_UpdateFirmware(4, 1, 0, nullptr), kJmbFwUnreachable);
  CLK_FakeAutoAdvance(false);
}

TEST_F(RaidMaint, UpdateWritesTheImageWithTheControllersWordAndCountsProgress) {
  // These four bytes are the controller's word, and the update must carry them into the image at
  // byte 248.
  SIM_RaidSetInfo(ctl, 160, {0xDE, 0xC0, 0xAD, 0x0B});
  std::vector<uint8_t> img = Image(700);
  ASSERT_EQ(JMB_UpdateFirmware(0, 1, img.size(), img.data()), 0);
  EXPECT_EQ(JMB_GetUpdateProgress(), 100);
  std::vector<uint8_t> area = SIM_RaidFlashArea(ctl, 0);
  // The three-iterator std::equal below reads as many bytes from the area as the image has, so a
  // shorter area has to stop the test first.
  ASSERT_GE(area.size(), img.size());
  const uint8_t word[4] = {0xDE, 0xC0, 0xAD, 0x0B};
  // The expected image is patched only after the update ran, so the comparison passes only if the
  // update itself put the word at bytes 248 to 251 and left the rest alone.
  memcpy(img.data() + 248, word, 4);
  EXPECT_TRUE(std::equal(img.begin(), img.end(), area.begin()));
  // Mode 2 with one area reported: areas 0 and 1.
  ASSERT_EQ(JMB_UpdateFirmware(0, 2, img.size(), img.data()), 0);
  EXPECT_EQ(JMB_GetUpdateProgress(), 100);
  area = SIM_RaidFlashArea(ctl, 1);
  EXPECT_TRUE(std::equal(img.begin(), img.end(), area.begin()));
}

TEST_F(RaidMaint, FirmwareIdentity) {
  // Multi-byte values are low byte first: 0x34, 0x12 is version 0x1234, and 0x31, 0x00, 0x40, 0x20
  // is the word 0x20400031, with bits 0, 4, 5, 22 and 29 set.
  SIM_RaidSetInfo(ctl, 0, {7, 0x03, 0x34, 0x12, 0x31, 0x00, 0x40, 0x20});
  SIM_RaidSetInfo(ctl, 156, {0x19, 0x08});
  tJmbFirmwareId f;
  ASSERT_EQ(JMB_GetControllerFirmware(0, &f), 1);
  // The braces, like the unary plus below, hand gtest a copied value instead of a reference to the
  // field; the plus also makes a byte print as a number.
  EXPECT_EQ(uint16_t{f.version}, 0x1234);
  EXPECT_EQ(+f.mode, 2);
  EXPECT_EQ(+f.sub_version, 7);
  // Bits 0 and 4 give 1; 5 gives 0x4; 22 gives 0x10; 29 gives 0x4000.
  EXPECT_EQ(uint32_t{f.caps}, 0x1u | 0x4u | 0x10u | 0x4000u);
  EXPECT_STREQ(f.product, "JMB393");
  EXPECT_STREQ(f.manufacturer, "JMicron");
  EXPECT_EQ(uint16_t{f.release_date}, 0x0819);
  testing::internal::CaptureStdout();
  JMB393_PrintControllerInfo(0);
  std::string out = testing::internal::GetCapturedStdout();
  // 4660 is 0x1234 in decimal.
  EXPECT_NE(out.find("Firmware Version      = 4660.\n"), std::string::npos) << out;
  EXPECT_NE(out.find("ProductName           = JMB393, ProductID="), std::string::npos) << out;
}

TEST_F(RaidMaint, PortSmartGivesThirtyRecords) {
  tJmbSmartAttr a[30];
  ASSERT_EQ(JMB_ReadPortSmart(0, 1, a), 1);
  std::vector<uint8_t> data = SIM_RaidSmartData(ctl, 1), thr = SIM_RaidSmartThresholds(ctl, 1);
  for (int i = 0; i < 30; ++i) {
    // Both tables have a 2-byte head and then 12-byte entries, so record 1 starts at byte 14. The
    // threshold is the second byte of the entry at the same index in its own table.
    const uint8_t* e = data.data() + 2 + 12 * i;
    EXPECT_EQ(a[i].id, e[0]) << i;
    EXPECT_EQ(int{a[i].flags}, e[1] | e[2] << 8) << i;
    EXPECT_EQ(a[i].current, e[3]) << i;
    EXPECT_EQ(a[i].worst, e[4]) << i;
    EXPECT_EQ(a[i].threshold, thr[2 + 12 * i + 1]) << i;
    EXPECT_EQ(memcmp(a[i].raw, e + 5, 6), 0) << i;
  }
  EXPECT_EQ(JMB_ReadPortSmart(0, 4, a), 0);  // no disk on the port
  EXPECT_EQ(JMB_PortSmartWrite(0, 1, 0x55), 1);
  // The newest command is the write just made. Its data starts at byte 16 of the sector, hence the
  // 16 + n offsets.
  const SimRaidCmd w = SIM_RaidCommands(ctl).back();
  EXPECT_EQ(w.sector[16 + 2], 0xD6);
  EXPECT_EQ(w.sector[16 + 16], 3);
  EXPECT_EQ(w.sector[16 + 22], 0x55);
}

TEST_F(RaidMaint, VolumeSettingsPlaceTheirFields) {
  struct Case {
    int (*send)();
    uint8_t sub;
    // Counted from the start of the parameters at sector byte 12, so the stripe word at 76 sits in
    // sector bytes 88 and 89. Stripe 2 gives 0x2000, while 9 gives 0.
    int at;
    std::vector<uint8_t> want;
  } cases[] = {
      {[] { return JMB_SetVolumeStripe(0, 2, 2); }, 4, 76, {0x00, 0x20}},
      {[] { return JMB_SetVolumeStripe(0, 2, 9); }, 4, 76, {0x00, 0x00}},
      {[] { return JMB_SetVolumeWord(0, 2, 0xBEEF); }, 8, 78, {0xEF, 0xBE}},
      {[] { return JMB_SetVolumePair(0, 2, 1, 0x01020304); }, 2, 68, {1, 0, 0, 0, 4, 3, 2, 1}},
      {[] { return JMB_SetVolumeName(0, 2, "NAME", nullptr); }, 1, 4, {'N', 'A', 'M', 'E', 0}},
  };
  for (const Case& c : cases) {
    // Has to stop the test on failure, as back() would otherwise show the command of an earlier
    // case.
    ASSERT_EQ(c.send(), 1);
    const SimRaidCmd cmd = SIM_RaidCommands(ctl).back();
    EXPECT_EQ(cmd.cls << 8 | cmd.code, 0x306);
    EXPECT_EQ(cmd.sector[12], 2);  // the volume
    EXPECT_EQ(cmd.sector[13], c.sub);
    EXPECT_EQ(std::vector<uint8_t>(cmd.sector.begin() + 12 + c.at, cmd.sector.begin() + 12 + c.at + c.want.size()),
              c.want)
        << +c.sub;
  }
}

TEST(RaidMaintLists, FreePorts) {
  // The trailing parentheses zero the whole entry, so ports and volumes not set below count as
  // empty.
  tJmbCtrlEntry* e = new tJmbCtrlEntry();
  e->port[0] = {};
  e->port[0].type = 1;
  e->port[0].capacity = 1000;
  e->port[1].type = 2;  // member of volume 0, using 600 of 1000
  e->port[1].capacity = 1000;
  e->port[1].m1_state = 1;
  e->port[1].m1_volume = 0;
  e->volume[0].state = 1;
  e->volume[0].member[0] = {1, 1, 0, 1, 0, 600};
  e->port[2].type = 1;
  e->port[2].capacity = 20;  // too small
  e->port[3].type = 2;
  e->port[3].m1_state = 3;  // rebuilding: skipped
  e->port[3].capacity = 1000;
  uint8_t list[30] = {};
  // Without the 0x80 flag only the wholly unused port 0 qualifies; port 1 already gives part of
  // its space to a volume.
  EXPECT_EQ(JMB_ListFreePorts(e, 0, list), 1);
  EXPECT_EQ(list[0], 0);
  EXPECT_EQ(list[5], 0);
  ASSERT_EQ(JMB_ListFreePorts(e, 0x80, list), 2);
  EXPECT_EQ(list[1], 1);
  EXPECT_EQ(list[6], 1);
  uint32_t free;
  // Copied out because offset 14 is not aligned for a uint32_t. Port 1 has 1000 less the 600 in
  // use, which leaves 400.
  memcpy(&free, list + 14, 4);
  EXPECT_EQ(free, 400u);
  delete e;
  uint8_t a[128] = {}, b[128] = {};
  memset(a + 12, 7, 32);
  memset(b + 96, 7, 32);
  EXPECT_EQ(JMB_MatchId32(a, b), 1);
  // Byte 127 is the last of the 32 that start at 96, so a difference in the final byte alone must
  // break the match.
  b[127] = 0;
  EXPECT_EQ(JMB_MatchId32(a, b), 0);
}

TEST(RaidMaintReboot, GoesThroughThePowerSeam) {
  testutil::TempRoot root;
  // Output still buffered at the fork would be copied into the child and could be printed twice.
  fflush(stdout);
  pid_t pid = fork();
  // The reboot ends the process that asks for it, so a child makes the call and the parent reads
  // its exit status and the journal file it leaves under the root.
  if (pid == 0) JMB_RebootSystem();
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), PWR_EXIT_REBOOT);
  EXPECT_NE(testutil::ReadFile(root.path() + "/board/journal").find("power reboot"), std::string::npos);
}

}  // namespace
