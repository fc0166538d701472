// The optical drives' factory test with scripted disc answers: which disc
// takes which burn line, as the board's journal holds it, and the discs
// refused before anything runs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "menu/test_disc.h"
#include "rec_page_fixture.h"
#include "sim/sim_disks.h"

namespace {

tDiscStat g_answer;
bool g_has_disc;

class disc_test : public rectest::RecPage {
 protected:
  void SetUp() override {
    RecPage::SetUp();
    // The files are named by eth0's address.
    if (access("/sys/class/net/eth0", F_OK) != 0) GTEST_SKIP() << "no eth0 here to name the files by";
    SIM_DisksClear();
    ASSERT_EQ(SIM_DiskAttach({{"dev", "scd0"}, {"sg", "0"}, {"scsi", "1:0:2:0"}}), 0);
    MENU_DiscOps()->disc_info_query = [](const char*, tDiscStat* st) {
      *st = g_answer;
      return g_has_disc ? 0 : -1;
    };
    // Signing is the export module's; here it leaves a signature file.
    MENU_SignOps()->SIGN_GPGSignFile = [](const char*, const char* sig) {
      return testutil::WriteFile(ROOT_ResolveForWrite(sig), "sig") ? 0 : -1;
    };
    ROOT_Mkdir("/var", 0755);
    // The unit's key ring, as the start-up makes it.
    ring_ = ROOT_ResolveForWrite("/mtd1/.gnupg");
    const testutil::RunResult r =
        testutil::Run({"/usr/bin/gpg", "--homedir", ring_, "--batch", "--passphrase", "", "--quick-gen-key",
                       "unit@factory.test", "ed25519", "sign", "never"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  void TearDown() override {
    testutil::Run({"/usr/bin/gpgconf", "--kill", "all"}, {"GNUPGHOME=" + ring_});
    MENU_ResetDiscOps();
    MENU_ResetSignOps();
    SIM_DisksClear();
    RecPage::TearDown();
  }
  std::string ring_;
  std::string Journal() { return testutil::ReadFile(ROOT_ResolveForWrite("/board/journal")); }
  int RunOne() {
    tTestDiscDev tab[kTestDiscMax] = {};
    int count = -1, results[kTestDiscMax] = {};
    EXPECT_EQ(test_program_test_disc(tab, kTestDiscMax, &count, results), 0);
    EXPECT_EQ(count, 1);
    return count == 1 ? results[0] : 99;
  }
};

TEST_F(disc_test, DiscsRefusedBeforeAnyCommand) {
  struct Case {
    const char* name;
    bool disc;
    int family, kind, status;
    int want;
  } cases[] = {
      {"no disc", false, 0, 0, 0, kDiscNoDisc},
      {"complete CD-R", true, 1, 2, 2, kDiscCompMedia},
      {"complete CD-RW", true, 1, 3, 2, kDiscCompMedia},
      {"DVD-RAM", true, 5, 4, 0, kDiscTypeErr},
      {"CD-ROM", true, 1, 1, 2, kDiscRomMedia},
  };
  for (const Case& c : cases) {
    g_has_disc = c.disc;
    g_answer = {};
    g_answer.family = c.family, g_answer.kind = c.kind, g_answer.status = c.status;
    const std::string before = Journal();
    EXPECT_EQ(RunOne(), c.want) << c.name;
    EXPECT_EQ(Journal(), before) << c.name;
  }
  EXPECT_STREQ(TestDiscResultText(kDiscCompMedia), "COMP. MEDIA!");
  EXPECT_STREQ(TestDiscResultText(kDiscNoDisc), "NO Disc!");
}

TEST_F(disc_test, BurnLineFollowsTheDiscState) {
  struct Case {
    const char* name;
    int family, kind, status;
    uint64_t capacity_kib, used_kib;
    const char* want;
  } cases[] = {
      {"DVD-RW with room", 3, 3, 1, 4589840, 1000, "/usr/bin/growisofs -use-the-force-luke=4gms -M /dev/scd0 "},
      {"DVD-RW nearly full", 3, 3, 1, 4589840, 4589000, "/usr/bin/growisofs -Z /dev/scd0 "},
      {"empty DVD", 4, 2, 0, 4589840, 0, "/usr/bin/growisofs -Z /dev/scd0 "},
      {"DVD-R appendable", 3, 2, 1, 4589840, 4589000, "-M /dev/scd0 "},
      {"empty CD-R", 1, 2, 0, 700000, 0, "| /usr/bin/cdrecord gracetime=2 -multi -data -v speed=40 driveropts=burnfree -eject dev=1,2,0 -"},
      {"appendable CD-R", 1, 2, 1, 700000, 1000, "-M 1,2,0 -C 11702,24056 "},
  };
  for (const Case& c : cases) {
    g_has_disc = true;
    g_answer = {};
    g_answer.family = c.family, g_answer.kind = c.kind, g_answer.status = c.status;
    g_answer.capacity = c.capacity_kib, g_answer.used_capacity = c.used_kib;
    g_answer.last_start = 11702, g_answer.next_leadin = 24056, g_answer.sessions = 2;
    const size_t before = Journal().size();
    // The stand-in answers the burn; nothing mounts as the burnt disc, so the read-back fails.
    EXPECT_EQ(RunOne(), kDiscMountFail) << c.name;
    const std::string burnt = Journal().substr(before);
    EXPECT_NE(burnt.find(c.want), std::string::npos) << c.name << "\n" << burnt;
    EXPECT_NE(burnt.find("/2/=/var/"), std::string::npos) << c.name << "\n" << burnt;
  }
}

}  // namespace
