// The optical drives' factory test with scripted disc answers: which disc
// takes which burn line, as the board's journal holds it, the discs refused
// before anything runs, and the session the stand-in burner wrote read back
// and verified with the real gpg.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <cstring>
#include <string>

#include "menu/test_disc.h"
#include "rec_page_fixture.h"
#include "sim/sim_burner.h"
#include "sim/sim_disks.h"
#include "sim/sim_drive_answers.h"

namespace {

// The answer given for the disc query; at namespace scope because the lambda handing it out
// captures nothing.
tDiscStat g_answer;
bool g_has_disc;

// Two things describe the disc and a test must keep them in step: g_answer is what the factory
// test is told and bases its choice on, while the disc put in by Load is what the burn and read
// commands then act on.
class disc_test : public rectest::RecPage {
 protected:
  void SetUp() override {
    RecPage::SetUp();
    // The files are named by eth0's address.
    if (access("/sys/class/net/eth0", F_OK) != 0) GTEST_SKIP() << "no eth0 here to name the files by";
    SIM_DisksClear();
    // The SCSI address is what the cdrecord lines are built from: host 1, target 2 and unit 0 of
    // 1:0:2:0 appear as dev=1,2,0.
    ASSERT_EQ(SIM_DiskAttach({{"dev", "scd0"}, {"sg", "0"}, {"scsi", "1:0:2:0"}}), 0);
    MENU_DiscOps()->disc_info_query = [](const char*, tDiscStat* st) {
      *st = g_answer;
      return g_has_disc ? 0 : -1;
    };
    // Signing is the export module's; here gpg signs with the test's ring.
    MENU_SignOps()->SIGN_GPGSignFile = [](const char* file, const char* sig) {
      // Makes a detached, armoured signature. The empty passphrase through loopback keeps gpg from
      // prompting, and --yes lets a later round overwrite the signature of the one before.
      return testutil::Run({"/usr/bin/gpg", "--homedir", ROOT_ResolveForWrite("/mtd1/.gnupg"), "--batch", "--yes",
                            "--pinentry-mode", "loopback", "--passphrase", "", "-a", "-b", "--output",
                            ROOT_ResolveForWrite(sig), ROOT_Path(file)})
                         .exit_code == 0
                 ? 0
                 : -1;
    };
    ROOT_Mkdir("/var", 0755);
    ROOT_Mkdir("/tmp", 0755);
    // The unit's key ring, as the start-up makes it.
    ring_ = ROOT_ResolveForWrite("/mtd1/.gnupg");
    // The key has no passphrase, which the signing lambda relies on. Without a key in this ring
    // neither the export nor the signature could be made, so a failure stops the set-up here.
    const testutil::RunResult r =
        testutil::Run({"/usr/bin/gpg", "--homedir", ring_, "--batch", "--passphrase", "", "--quick-gen-key",
                       "unit@factory.test", "ed25519", "sign", "never"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  void TearDown() override {
    // gpg leaves an agent running for this ring; it is stopped before the base class tears down
    // the rest.
    testutil::Run({"/usr/bin/gpgconf", "--kill", "all"}, {"GNUPGHOME=" + ring_});
    MENU_ResetDiscOps();
    MENU_ResetSignOps();
    SIM_DisksClear();
    RecPage::TearDown();
  }
  // The resolved path of the ring, shared by the key's creation, the final verification and the
  // agent's shutdown.
  std::string ring_;
  // The stand-in drive's disc "PROFILE:STATUS" (hex profile); with a first
  // session already on it when first is set.
  void Load(const std::string& disc, bool first = false) {
    // Whatever disc an earlier round left is ejected first. "1A:1" splits at the colon into
    // profile 1A and status 1, and mount_fails_ is read here, so it has to be set before the call.
    SIM_DiscEject("scd0");
    ASSERT_EQ(SIM_DiscLoad("scd0", {{"profile", disc.substr(0, disc.find(':'))},
                                    {"status", disc.substr(disc.find(':') + 1)},
                                    {"mountfail", std::to_string(mount_fails_)}}),
              0);
    if (!first) return;
    ASSERT_TRUE(testutil::WriteFile(ROOT_ResolveForWrite("/var/first.txt"), "first"));
    int st = -1;
    ASSERT_EQ(SIM_BurnerRun({"/usr/bin/growisofs", "-Z", "/dev/scd0", "-R", "-graft-points", "/1/first.txt=/var/first.txt"},
                            0, -1, -1, &st),
              0);
    ASSERT_EQ(st, 0);
  }
  // A file of the disc's last session, as isoinfo extracts it.
  std::string OnDisc(const std::string& path) {
    // isoinfo is pointed at the start of the newest session through -T; a drive without a disc or
    // a disc with nothing burnt gives an empty text.
    SimDisc disc;
    if (SIM_DiscGet("scd0", &disc) != 0 || disc.burnt.empty()) return "";
    return testutil::Run({"/usr/bin/isoinfo", "-R", "-T", std::to_string(disc.burnt.back()), "-i",
                          ROOT_Path(SIM_BurnerImage("scd0").c_str()), "-x", path})
        .out;
  }
  // The address of the machine's real eth0 in upper case without colons or newline, twelve hex
  // digits, as the key and signature files are named.
  std::string Mac() {
    std::string m = testutil::ReadFile("/sys/class/net/eth0/address");
    std::string out;
    for (char c : m)
      if (isxdigit(static_cast<unsigned char>(c))) out += static_cast<char>(toupper(c));
    return out;
  }
  int mount_fails_ = 0;
  std::string Journal() { return testutil::ReadFile(ROOT_ResolveForWrite("/board/journal")); }
  // Runs the factory test and gives the result of the single drive attached. The count starts at
  // -1, so a call that never fills it in is noticed, and any count but 1 gives 99.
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
      {"DVD-R", true, 3, 2, 1, kDiscTypeErr},
      {"DVD-RW", true, 3, 3, 0, kDiscTypeErr},
      {"CD-ROM", true, 1, 1, 2, kDiscRomMedia},
  };
  for (const Case& c : cases) {
    g_has_disc = c.disc;
    g_answer = {};
    g_answer.family = c.family, g_answer.kind = c.kind, g_answer.status = c.status;
    // An unchanged journal shows that the refusal came from the scripted answer alone, with no
    // command run on the drive.
    const std::string before = Journal();
    EXPECT_EQ(RunOne(), c.want) << c.name;
    EXPECT_EQ(Journal(), before) << c.name;
  }
  EXPECT_STREQ(TestDiscResultText(kDiscCompMedia), "COMP. MEDIA!");
  EXPECT_STREQ(TestDiscResultText(kDiscNoDisc), "NO Disc!");
}

TEST_F(disc_test, BurnLineFollowsTheDiscStateAndTheSessionVerifies) {
  // The line depends on kind, status and room. A DVD+RW with 1000 KiB used is appended to, but
  // with 4589840 - 4589000 = 840 KiB left it is started over with -Z; a DVD+R with the same 840
  // KiB is still appended to. The search for -M at the end is case-sensitive, so cdrecord's -multi
  // does not count as an append, and the first file must be gone after -Z.
  struct Case {
    const char* name;
    int family, kind, status;
    uint64_t capacity_kib, used_kib;
    const char* disc;  // the stand-in's disc
    bool first;        // a session on it already
    const char* want;
  } cases[] = {
      {"DVD+RW with room", 4, 3, 1, 4589840, 1000, "1A:1", true, "/usr/bin/growisofs -use-the-force-luke=4gms -M /dev/scd0 "},
      {"DVD+RW nearly full", 4, 3, 1, 4589840, 4589000, "1A:1", true, "/usr/bin/growisofs -Z /dev/scd0 "},
      {"empty DVD", 4, 2, 0, 4589840, 0, "1B:0", false, "/usr/bin/growisofs -Z /dev/scd0 "},
      {"DVD+R appendable", 4, 2, 1, 4589840, 4589000, "1B:1", true, "-M /dev/scd0 "},
      {"empty CD-R", 1, 2, 0, 700000, 0, "9:0", false,
       "| /usr/bin/cdrecord gracetime=2 -multi -data -v speed=40 driveropts=burnfree -eject dev=1,2,0 -"},
      {"appendable CD-R", 1, 2, 1, 700000, 1000, "9:1", true, "-M 1,2,0 -C 11702,24056 "},
  };
  const std::string mac = Mac();
  const std::string key = "/2/" + mac + ".gpg", sig = "/2/" + mac + ".sig";
  for (const Case& c : cases) {
    Load(c.disc, c.first);
    g_has_disc = true;
    g_answer = {};
    g_answer.family = c.family, g_answer.kind = c.kind, g_answer.status = c.status;
    g_answer.capacity = c.capacity_kib, g_answer.used_capacity = c.used_kib;
    // These two sectors are what the appendable CD-R must pass on as -C 11702,24056.
    g_answer.last_start = 11702, g_answer.next_leadin = 24056, g_answer.sessions = 2;
    // The journal grows over all the rounds; only the part added by this round is searched.
    const size_t before = Journal().size();
    EXPECT_EQ(RunOne(), kDiscOk) << c.name;
    const std::string burnt = Journal().substr(before);
    EXPECT_NE(burnt.find(c.want), std::string::npos) << c.name << "\n" << burnt;
    EXPECT_NE(burnt.find("/2/=/var/"), std::string::npos) << c.name << "\n" << burnt;
    // The session holds the key and its signature; gpg accepts the pair read back.
    const std::string dir = ROOT_Dir() + "/readback";
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(testutil::WriteFile(dir + "/k.gpg", OnDisc(key)));
    ASSERT_TRUE(testutil::WriteFile(dir + "/k.sig", OnDisc(sig)));
    // The key read back from the disc must equal the file the test left in /var, byte for byte,
    // before the signature is tried on it.
    EXPECT_EQ(testutil::ReadFile(dir + "/k.gpg"), testutil::ReadFile(ROOT_Path(("/var/" + mac + ".gpg").c_str()))) << c.name;
    EXPECT_EQ(testutil::Run({"/usr/bin/gpg", "--homedir", ring_, "--batch", "--verify", dir + "/k.sig", dir + "/k.gpg"}).exit_code, 0)
        << c.name;
    // What was on the disc before stays readable in an appended session.
    EXPECT_EQ(OnDisc("/1/first.txt"), c.first && strstr(c.want, "-M") ? "first" : "") << c.name;
  }
}

TEST_F(disc_test, AMountThatFailsTwiceStillVerifies) {
  // Two failing mounts are made good by the third try; with three failures there is no further try
  // and the verdict is a mount failure.
  struct Case {
    int fails, want;
  } cases[] = {{2, kDiscOk}, {3, kDiscMountFail}};
  for (const Case& c : cases) {
    mount_fails_ = c.fails;
    Load("9:0");
    g_has_disc = true;
    g_answer = {};
    g_answer.family = 1, g_answer.kind = 2, g_answer.status = 0, g_answer.sessions = 1;
    g_answer.capacity = 700000;
    EXPECT_EQ(RunOne(), c.want) << c.fails << " failing mounts";
  }
}

}  // namespace
