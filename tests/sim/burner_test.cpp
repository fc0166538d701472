// The stand-in disc burner on its own: what each disc takes, the image it
// refuses, blanking, and the percentage file it leaves.
#include "sim/sim_burner.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/clock.h"
#include "disk/disc_info.h"
#include "hal/root_path.h"
#include "sim/board.h"
#include "sim/sim_disks.h"
#include "sim/sim_drive_answers.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

class burner : public testing::Test {
 protected:
  // Empty settings come first, so that no scripted percentages apply unless a test asks for them.
  void SetUp() override {
    Settings("");
    SIM_DisksClear();
    // The SCSI address 1:0:2:0 is what cdrecord is later given as dev=1,2,0: host 1, target 2,
    // unit 0. The two must agree for the burner to find this drive.
    ASSERT_EQ(SIM_DiskAttach({{"dev", "scd0"}, {"sg", "0"}, {"scsi", "1:0:2:0"}}), 0);
    fs::create_directories(ROOT_Path("/var"));
    ASSERT_TRUE(testutil::WriteFile(ROOT_Path("/var/a.txt"), "a"));
    // An ISO image, as an image maker hands it to cdrecord.
    iso_ = root_.path() + "/a.iso";
    // The graft point stores the file as /x/a.txt inside the image, which is the path looked for
    // on the disc after a burn.
    ASSERT_EQ(testutil::Run({"/usr/bin/genisoimage", "-quiet", "-R", "-o", iso_, "-graft-points",
                             "/x/a.txt=" + ROOT_Path("/var/a.txt")})
                  .exit_code,
              0);
  }
  void TearDown() override { SIM_DisksClear(); }
  void Settings(const std::string& text) {
    testutil::WriteFile(root_.path() + "/board/settings", text);
    SIM_ReloadSettings();
  }
  void Load(const char* profile, const char* status) {
    SIM_DiscEject("scd0");
    ASSERT_EQ(SIM_DiscLoad("scd0", {{"profile", profile}, {"status", status}}), 0);
  }
  // cdrecord fed the bytes of file on its input; its wait status.
  int Cdrecord(const std::vector<std::string>& opts, const std::string& file, int answer = 0) {
    const int in = memfd_create("image", MFD_CLOEXEC);
    const std::string bytes = testutil::ReadFile(file);
    EXPECT_EQ(write(in, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // Writing left the offset at the end of the image. Without the rewind the burner would read
    // nothing.
    lseek(in, 0, SEEK_SET);
    std::vector<std::string> argv = {"/usr/bin/cdrecord"};
    argv.insert(argv.end(), opts.begin(), opts.end());
    argv.push_back("dev=1,2,0");
    argv.push_back("-");
    int st = -1;
    // The return value 0 says that the burner acted the command out; the program's own result
    // comes back separately in st as a wait status.
    EXPECT_EQ(SIM_BurnerRun(argv, answer, in, -1, &st), 0);
    // The input is taken to the end whatever the answer.
    char c;
    // The descriptor shares its offset with the burner's reads, so a result of 0 here shows that
    // the whole image was consumed, even when the burn was refused.
    EXPECT_EQ(read(in, &c, 1), 0);
    close(in);
    return st;
  }
  // The file holds three 32-bit words in the machine's byte order: the percentage, the blocks
  // written and the blocks in total. If it is missing or has another size, the result is three
  // zeros.
  std::vector<uint32_t> Frac() {
    const std::string b = testutil::ReadFile(ROOT_Path("/var/burn_frac"));
    std::vector<uint32_t> w(3);
    if (b.size() == 12) memcpy(w.data(), b.data(), 12);
    return w;
  }
  testutil::TempRoot root_;
  std::string iso_;
};

TEST_F(burner, WhatEachDiscTakes) {
  struct Case {
    const char* name;
    const char* profile;  // "" for no disc
    const char* status;
    std::vector<std::string> opts;
    bool iso;     // an ISO image on the input, else other bytes
    int answer;   // the settings' scripted status
    int want;     // exit code
    int status_after;  // -1: nothing written
  } cases[] = {
      {"blank CD-R, session left open", "09", "0", {"-multi"}, true, 0, 0, 1},
      {"blank CD-R, closed", "09", "0", {}, true, 0, 0, 2},
      {"appendable CD-R", "09", "1", {"-multi"}, true, 0, 0, 1},
      {"complete CD-R", "09", "2", {"-multi"}, true, 0, 1, -1},
      {"no disc", "", "", {}, true, 0, 1, -1},
      {"bytes that are no image", "09", "0", {}, false, 0, 1, -1},
      {"a scripted failure", "09", "0", {}, true, 3, 3, -1},
  };
  for (const Case& c : cases) {
    SIM_DiscEject("scd0");
    if (c.profile[0]) Load(c.profile, c.status);
    // Exit codes sit in the second byte of a wait status, so the scripted answer 3 is passed as
    // 0x300 and comes back in the same form.
    const int st = Cdrecord(c.opts, c.iso ? iso_ : root_.path() + "/board/settings", c.answer << 8);
    EXPECT_EQ(st, c.want << 8) << c.name;
    SimDisc disc;
    // With no disc in the drive there is nothing further to inspect; the exit status has already
    // been checked.
    if (SIM_DiscGet("scd0", &disc) != 0) continue;
    if (c.status_after < 0) {
      EXPECT_TRUE(disc.burnt.empty()) << c.name;
      continue;
    }
    EXPECT_EQ(disc.status, c.status_after) << c.name;
    ASSERT_EQ(disc.burnt.size(), 1u) << c.name;
    EXPECT_EQ(testutil::ReadFile(ROOT_Path("/board/disc/scd0.tree/x/a.txt")), "a") << c.name;
    // The percentage ends at 100 with every block written.
    const std::vector<uint32_t> f = Frac();
    EXPECT_EQ(f[0], 100u) << c.name;
    EXPECT_EQ(f[1], f[2]) << c.name;
    // Blocks are 2048 bytes, the sector size of an ISO image, so the count follows from the size
    // of the file.
    EXPECT_EQ(f[1], static_cast<uint32_t>(fs::file_size(iso_) / 2048)) << c.name;
  }
}

TEST_F(burner, BlankingEmptiesOnlyARewritableDisc) {
  // Profile 0a is a CD-RW and 09 a CD-R. Both get an open session first. Blanking then returns the
  // CD-RW to status 0 with no sessions, while the CD-R fails with exit code 1 and keeps its
  // session and status 1.
  for (const char* profile : {"0a", "09"}) {
    Load(profile, "0");
    ASSERT_EQ(Cdrecord({"-multi"}, iso_), 0);
    int st = -1;
    ASSERT_EQ(SIM_BurnerRun({"/usr/bin/cdrecord", "gracetime=5", "blank=fast", "dev=1,2,0"}, 0, -1, -1, &st), 0);
    SimDisc disc;
    ASSERT_EQ(SIM_DiscGet("scd0", &disc), 0);
    const bool rw = strcmp(profile, "0a") == 0;
    EXPECT_EQ(st, rw ? 0 : 1 << 8) << profile;
    EXPECT_EQ(disc.burnt.empty(), rw) << profile;
    EXPECT_EQ(disc.status, rw ? 0 : 1) << profile;
  }
}

TEST_F(burner, ScriptedPercentagesReplaceTheWrittenOnes) {
  Settings("burner.frac = 30,20,150,100x11,7\n");
  Load("09", "0");
  ASSERT_EQ(Cdrecord({}, iso_), 0);
  // The last scripted value, 7, is the one left in the file, although the burn itself completed
  // and would have ended at 100.
  EXPECT_EQ(Frac()[0], 7u);
  // Programs the burner does not act out stay the plain answer's.
  int st = -1;
  EXPECT_EQ(SIM_BurnerRun({"/sbin/ifconfig", "eth0", "up"}, 0, -1, -1, &st), 1);
  EXPECT_EQ(SIM_BurnerRun({"/usr/bin/mkisofs", "-o", "/var/x.iso"}, 0, -1, -1, &st), 1);
  // A return of 1 means not acted out. It also holds for a whole pipeline passed as a single
  // string.
  EXPECT_EQ(SIM_BurnerRun({"/usr/bin/mkisofs -o /var/x.iso | /sbin/ifconfig eth0"}, 0, -1, -1, &st), 1);
}

// The disc query after a burn sees what was written.
TEST_F(burner, TheDiscQuerySeesTheSessions) {
  CLK_FakeEnable({50000, 0});
  CLK_FakeAutoAdvance(true);
  SIM_DiscEject("scd0");
  ASSERT_EQ(SIM_DiscLoad("scd0", {{"profile", "09"}, {"status", "0"}, {"leadin", "97:26:66"}, {"leadout", "79:59:74"}}), 0);
  struct Step {
    std::vector<std::string> opts;
    int appendable;
  } steps[] = {{{"-multi"}, 1}, {{}, 2}};
  // Carried from one step to the next: the first burn leaves the disc appendable, the second
  // closes it, and each must raise the used capacity above the previous figure.
  uint64_t used = 0;
  for (const Step& st : steps) {
    ASSERT_EQ(Cdrecord(st.opts, iso_), 0);
    tDevInfo dev;
    memset(&dev, 0, sizeof dev);
    snprintf(dev.dev_path, sizeof dev.dev_path, "/dev/scd0");
    snprintf(dev.sg_path, sizeof dev.sg_path, "/dev/sg0");
    dev.optical = 1;
    EXPECT_EQ(Dev_GetDiscInfo(&dev), 0);
    EXPECT_EQ(dev.disc.type1, 1);
    EXPECT_EQ(dev.disc.appendable, st.appendable);
    EXPECT_GT(dev.disc.used_capacity, used) << "each session takes room";
    used = dev.disc.used_capacity;
  }
  CLK_FakeDisable();
}

}  // namespace
