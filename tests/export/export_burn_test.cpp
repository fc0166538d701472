// Disc burning: the command for each disc and request, the runs as the
// board's journal holds them, the image mkisofs really makes, and the
// progress read from the burn's percentage file.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "clock_step.h"
#include "common/clock.h"
#include "export/export_burn.h"
#include "export/export_job.h"
#include "hal/root_path.h"
#include "sign_util.h"
#include "hal/hal.h"
#include "sim/board.h"
#include "sim/sim_burner.h"
#include "sim/sim_disks.h"
#include "sim/sim_drive_answers.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

// What the drive reported about a disc, reduced to the values the burn command depends on.
// speed_word goes into the request's sub_type, and both capacities are in KiB, so 700 * 1024 is a
// 700 MiB disc.
struct Disc {
  int type1, type2, type3, speed_word, appendable;
  uint64_t total_kib, used_kib;
};
constexpr Disc kBlankCdr = {1, 2, 0, 2, 0, 700 * 1024, 0};
// Zero in speed_word here against 2 in the blank CD-R: the expected commands turn these into
// speed=4 and speed=24.
constexpr Disc kAppendCdr = {1, 2, 0, 0, 1, 700 * 1024, 100 * 1024};
constexpr Disc kClosedCd = {1, 2, 0, 2, 2, 700 * 1024, 700 * 1024};
constexpr Disc kBlankDvdPlus = {4, 2, 0, 2, 0, 4589056, 0};
constexpr Disc kDlPlusOver4G = {4, 2, 5, 2, 1, 8388608, 5000000};
// The bound itself: 4 GiB is 4 * 1024 * 1024 = 4194304 KiB. The test expects the extra 4gms switch
// only above it, so this disc must get a plain -M while the 5000000 KiB one gets the switch.
constexpr Disc kDlPlusAt4G = {4, 2, 5, 2, 1, 8388608, 4194304};
constexpr Disc kDvdMinusRwDone = {3, 3, 0, 2, 2, 4589056, 4589056};
constexpr Disc kDvdPlusRwAppend = {4, 3, 0, 2, 1, 4589056, 1000};
constexpr Disc kDvdRam = {2, 0, 0, 2, 0, 4589056, 0};

// Builds a zeroed request for one disc, so iso, finalise, erase and the player bundle are off
// unless a test sets them. Host, target and lun come out as dev=1,2,0, and the two lead-in numbers
// as -C 11,22222. They differ from each other so that swapped fields would show.
tExpInfo Request(const Disc& d) {
  tExpInfo r;
  memset(&r, 0, sizeof r);
  snprintf(r.TmpDir, sizeof r.TmpDir, "/export/EXP_abc123/");
  snprintf(r.FakeDir, sizeof r.FakeDir, "/20231114/221320/");
  r.sTime = 2000, r.eTime = 3000;
  r.ExpFormat = kExpFormatAvi;
  r.DevInfo.optical = 1, r.DevInfo.ready = 1;
  r.DevInfo.host = 1, r.DevInfo.target = 2, r.DevInfo.lun = 0;
  snprintf(r.DevInfo.dev_path, sizeof r.DevInfo.dev_path, "/dev/scd0");
  r.DevInfo.disc.type1 = d.type1, r.DevInfo.disc.type2 = d.type2, r.DevInfo.disc.type3 = d.type3;
  r.DevInfo.disc.sub_type = d.speed_word, r.DevInfo.disc.appendable = d.appendable;
  r.DevInfo.disc.last_lead_in = 11, r.DevInfo.disc.next_lead_in = 22222;
  r.DevInfo.disc.total_capacity = d.total_kib, r.DevInfo.disc.used_capacity = d.used_kib;
  return r;
}

// Compares whole command strings, including runs of spaces, because the command is built from
// optional parts that leave their separators behind. No drive is needed: the command follows from
// the request alone, and an empty string means that the disc cannot be burnt that way.
TEST(export_burn, CommandForEachDiscAndRequest) {
  testutil::TempRoot root;
  const std::string iso = "/export/EXP_abc123.iso";
  const std::string mk = "/usr/bin/mkisofs -v -graft-points -allow-lowercase -iso-level 2 -J -R -r -relaxed-filenames "
                         "-path-list=L -V     22AABBCC ";
  // Appending needs mkisofs to know the earlier session: -M names the drive to read it from and -C
  // gives the last session's start and the next one's, so that the new tree is laid out at the
  // right sectors.
  const std::string mk_m = "/usr/bin/mkisofs -M 1,2,0 -C 11,22222 -v -graft-points -allow-lowercase -iso-level 2 -J -R -r "
                           "-relaxed-filenames -path-list=L -V     22AABBCC ";
  const std::string opts = "-v -graft-points -allow-lowercase -iso-level 2 -J -R -r -relaxed-filenames -path-list=L "
                           "-V     22AABBCC ";
  // The pipe variants end in "-", so cdrecord reads the image from mkisofs as it is made. The iso
  // variant joins with && instead, so that the writer starts only after a complete image exists.
  const std::string cd = "/usr/bin/cdrecord gracetime=5 speed=";
  struct Case {
    const char* name;
    Disc disc;
    // Finalise and close both drop -multi, which ends the disc after this session. The iso route
    // drops it too, and is expected to give no command for an appendable CD or a DVD.
    int iso, finalize, erase, close;
    std::string want;
  } cases[] = {
      {"blank CD-R stays open", kBlankCdr, 0, 0, 0, 0,
       mk + " | " + cd + "24 -multi -data -v -eject driveropts=burnproof dev=1,2,0 -"},
      {"blank CD-R finalised", kBlankCdr, 0, 1, 0, 0, mk + " | " + cd + "24 -data -v -eject driveropts=burnproof dev=1,2,0 -"},
      {"blank CD-R closed for space", kBlankCdr, 0, 0, 0, 1,
       mk + " | " + cd + "24 -data -v -eject driveropts=burnproof dev=1,2,0 -"},
      {"blank CD-R through an iso file", kBlankCdr, 1, 0, 0, 0,
       mk + "-o " + iso + " && " + cd + "24 -data -v -eject driveropts=burnproof dev=1,2,0 " + iso},
      {"appendable CD-R", kAppendCdr, 0, 0, 0, 0,
       mk_m + " | " + cd + "4 -multi -data -waiti -v -eject driveropts=burnproof dev=1,2,0 -"},
      {"appendable CD-R closed", kAppendCdr, 0, 1, 0, 0,
       mk_m + " | " + cd + "4 -data -waiti -v -eject driveropts=burnproof dev=1,2,0 -"},
      {"appendable CD-R with an iso file", kAppendCdr, 1, 0, 0, 0, ""},
      {"closed CD", kClosedCd, 0, 0, 0, 0, ""},
      {"blank DVD+R", kBlankDvdPlus, 0, 0, 0, 0, "/usr/bin/growisofs -Z /dev/scd0 " + opts},
      {"blank DVD+R with an iso file", kBlankDvdPlus, 1, 0, 0, 0, ""},
      {"dual layer past 4 GiB", kDlPlusOver4G, 0, 0, 0, 0,
       "/usr/bin/growisofs -use-the-force-luke=4gms -M /dev/scd0 " + opts},
      {"dual layer at 4 GiB", kDlPlusAt4G, 0, 0, 0, 0, "/usr/bin/growisofs   -M /dev/scd0 " + opts},
      {"full DVD-RW erased", kDvdMinusRwDone, 0, 0, 1, 0, "/usr/bin/growisofs   -Z /dev/scd0 " + opts},
      {"full DVD-RW kept", kDvdMinusRwDone, 0, 0, 0, 0, ""},
      {"DVD+RW appended", kDvdPlusRwAppend, 0, 0, 0, 0, "/usr/bin/growisofs   -M /dev/scd0 " + opts},
      {"DVD+RW erased", kDvdPlusRwAppend, 0, 0, 1, 0, "/usr/bin/growisofs -Z /dev/scd0 " + opts},
      {"another family", kDvdRam, 0, 0, 0, 0, ""},
  };
  for (const Case& c : cases) {
    tExpInfo r = Request(c.disc);
    r.bIso = c.iso, r.bFinalize = c.finalize, r.bErase = c.erase;
    EXPECT_EQ(EXP_BurnCommand(&r, "L", "22AABBCC", c.close), c.want) << c.name;
  }
}

// Runs real burns against a simulated drive. Each test starts with a work tree, a player bundle, a
// blank CD-R and a pinned clock, then checks the board's journal, the disc's sessions and the
// leftovers in /var.
class export_burn_run : public testing::Test {
 protected:
  void SetUp() override {
    // EnterEth0 returns the reason when the environment cannot be set up, and then the test is
    // skipped. TearDown still runs after a skip, so it must cope with a drive and a clock that
    // were not set up.
    const std::string why = signtest::EnterEth0();
    if (!why.empty()) GTEST_SKIP() << why;
    Settings("");
    for (const char* f : {"/export/EXP_abc123/NORMAL/ch01-01.avi", "/export/PLAYER_abc123/Player/Player.exe",
                          "/export/PLAYER_abc123/autorun.inf"}) {
      fs::create_directories(fs::path(ROOT_Path(f)).parent_path());
      ASSERT_TRUE(testutil::WriteFile(ROOT_Path(f), std::string("content of ") + f));
    }
    fs::create_directories(ROOT_Path("/var"));
    // The drive at the requests' address, a blank CD-R in it.
    SIM_DisksClear();
    // The address reads host 1, channel 0, target 2, lun 0. It has to match Request(), whose
    // commands say dev=1,2,0 for cdrecord and /dev/scd0 for growisofs.
    ASSERT_EQ(SIM_DiskAttach({{"dev", "scd0"}, {"sg", "0"}, {"scsi", "1:0:2:0"}}), 0);
    Load("9:0");
    CLK_FakeEnable({50000, 0});
    // Waits on the pinned clock pass by themselves, so burns finish without a test driving the
    // time. The scripted progress test turns this off to step the clock by hand.
    CLK_FakeAutoAdvance(true);
  }
  void TearDown() override {
    CLK_FakeDisable();
    SIM_DisksClear();
  }
  // Replaces the whole settings file, so an empty text also removes the failure answers of an
  // earlier case.
  void Settings(const std::string& text) {
    testutil::WriteFile(root_.path() + "/board/settings", text);
    SIM_ReloadSettings();
  }
  // A disc "PROFILE:STATUS" (hex profile), or none for "".
  void Load(const std::string& disc) {
    // The old disc goes first, so that sessions from an earlier case cannot be found on the new
    // one. With "" the drive stays empty.
    SIM_DiscEject("scd0");
    if (disc.empty()) return;
    // Splits at the colon: "1B:0" becomes profile 1B, a DVD+R, with status 0, blank. Status 1 is a
    // disc left open for more sessions and 2 a complete one.
    ASSERT_EQ(SIM_DiscLoad("scd0", {{"profile", disc.substr(0, disc.find(':'))}, {"status", disc.substr(disc.find(':') + 1)}}), 0);
  }
  // The disc's last session as isoinfo reads it ("-f" or "-d"); "" without one.
  std::string LastSession(const char* what) {
    // burnt holds the start sector of each session in order. The last one goes to isoinfo as -T,
    // because without it isoinfo would read the first session's volume descriptor.
    SimDisc disc;
    if (SIM_DiscGet("scd0", &disc) != 0 || disc.burnt.empty()) return "";
    return testutil::Run({"/usr/bin/isoinfo", "-R", what, "-T", std::to_string(disc.burnt.back()), "-i",
                          ROOT_Path(SIM_BurnerImage("scd0").c_str())})
        .out;
  }
  std::string Journal() { return testutil::ReadFile(ROOT_ResolveForWrite("/board/journal")); }
  // True when the path list handed to mkisofs has been removed. The rfind at position 0 is a
  // prefix test, so the rest of the name does not matter.
  bool VarClean() {
    for (const auto& e : fs::directory_iterator(ROOT_Path("/var")))
      if (e.path().filename().string().rfind("EXP_GenPathList", 0) == 0) return false;
    return true;
  }
  testutil::TempRoot root_;
};

// Burns by way of an iso file and checks both copies, the file left in /export and the session on
// the disc. PlayerTmpDir is what adds the bundle beside the clip tree.
TEST_F(export_burn_run, AnIsoImageWithTheTreeAndTheBundle) {
  tExpInfo r = Request(kBlankCdr);
  r.bIso = 1;
  r.ExpFormat = kExpFormatDrv;
  snprintf(r.PlayerTmpDir, sizeof r.PlayerTmpDir, "/export/PLAYER_abc123");
  ASSERT_EQ(EXP_BurnDir(&r), 0);
  const std::string iso = ROOT_Path("/export/EXP_abc123.iso");
  EXPECT_NE(Journal().find("run /usr/bin/cdrecord gracetime=5 speed=24 -data -v -eject driveropts=burnproof dev=1,2,0 " +
                           std::string("/export/EXP_abc123.iso")),
            std::string::npos)
      << Journal();
  const testutil::RunResult d = testutil::Run({"/usr/bin/isoinfo", "-d", "-i", iso});
  EXPECT_NE(d.out.find("Volume id: 22AABBCC"), std::string::npos) << d.out;
  // The disc holds the iso as written: the tree under FakeDir, the bundle at "/".
  EXPECT_NE(LastSession("-d").find("Volume id: 22AABBCC"), std::string::npos);
  const std::string l = LastSession("-l");
  for (const char* dir : {"/20231114/221320/NORMAL/", "/Player/"})
    EXPECT_NE(l.find(std::string("Directory listing of ") + dir), std::string::npos) << dir << "\n" << l;
  // The match includes the bracket before the name and the space and newline after it, so a longer
  // or shortened name does not pass.
  for (const char* f : {"ch01-01.avi", "Player.exe", "autorun.inf"})
    EXPECT_NE(l.find(std::string("]  ") + f + " \n"), std::string::npos) << f << "\n" << l;
  SimDisc disc;
  ASSERT_EQ(SIM_DiscGet("scd0", &disc), 0);
  EXPECT_EQ(disc.status, 2) << "written without -multi: complete";
  EXPECT_TRUE(VarClean());
}

// Each row pairs what the request claims about the disc with what the drive really holds. They
// differ on purpose in some rows: the command is built from the request, so an absent or already
// complete disc comes to light only when the writer runs, and must still give 1.
TEST_F(export_burn_run, RunsAndTheirResults) {
  const std::string clip = "/20231114/221320/NORMAL/ch01-01.avi\n";
  struct Case {
    const char* name;
    Disc disc;
    const char* loaded;  // the drive's disc, "PROFILE:STATUS"; "" for none
    int erase;
    int32_t s, e;
    const char* settings;
    // EXP_BurnDir's result: 0 when a session was written, 1 otherwise. The erase-only row has no
    // time span and expects 1 as well, although the drive journals that it blanked the disc.
    int want;
    const char* journaled;  // a line the run leaves, "" for none
    int status_after;       // the disc's status after; -1 when no session was written
  } cases[] = {
      {"mkisofs piped into cdrecord", kBlankCdr, "9:0", 0, 2000, 3000, "", 0,
       "run /usr/bin/cdrecord gracetime=5 speed=24 -multi -data -v -eject driveropts=burnproof dev=1,2,0 -", 1},
      {"a writer that fails", kBlankCdr, "9:0", 0, 2000, 3000, "answer.cdrecord = 3\n", 1, "run /usr/bin/cdrecord", -1},
      {"an image maker that fails", kAppendCdr, "9:1", 0, 2000, 3000, "answer.mkisofs = 1\n", 1,
       "run /usr/bin/mkisofs -M 1,2,0 -C 11,22222", -1},
      {"growisofs on a blank DVD+R", kBlankDvdPlus, "1B:0", 0, 2000, 3000, "", 0, "run /usr/bin/growisofs -Z /dev/scd0 -v", 1},
      {"nothing for a closed CD", kClosedCd, "9:2", 0, 2000, 3000, "", 1, "", -1},
      {"no disc in the drive", kBlankCdr, "", 0, 2000, 3000, "", 1, "burner cdrecord: no disc", -1},
      {"a complete disc the request missed", kBlankCdr, "9:2", 0, 2000, 3000, "", 1, "burner scd0: the disc is complete", -1},
      {"erase only", kBlankCdr, "A:2", 1, 0, 0, "", 1, "burner scd0: blanked", -1},
  };
  for (const Case& c : cases) {
    Settings(c.settings);
    Load(c.loaded);
    // Emptied for each case, so that a line found below comes from this run and not from the one
    // before.
    testutil::WriteFile(ROOT_ResolveForWrite("/board/journal"), "");
    tExpInfo r = Request(c.disc);
    r.bErase = c.erase, r.sTime = c.s, r.eTime = c.e;
    EXPECT_EQ(EXP_BurnDir(&r), c.want) << c.name;
    const std::string j = Journal();
    // An empty entry is a stronger check than skipping: no program at all may have been started,
    // as for the closed CD.
    if (c.journaled[0]) {
      EXPECT_NE(j.find(c.journaled), std::string::npos) << c.name << "\n" << j;
    } else {
      EXPECT_EQ(j.find("run "), std::string::npos) << c.name << "\n" << j;
    }
    if (c.erase) {
      EXPECT_EQ(j.find("mkisofs"), std::string::npos) << c.name;
    }
    SimDisc disc;
    // A session is expected only when status_after is 0 or more. Otherwise either the drive has no
    // disc, and SIM_DiscGet fails, or the disc must hold no session, even if a program in the pipe
    // had started.
    if (c.status_after >= 0) {
      EXPECT_NE(LastSession("-f").find(clip), std::string::npos) << c.name;
      EXPECT_NE(LastSession("-d").find("Volume id: 22AABBCC"), std::string::npos) << c.name;
      ASSERT_EQ(SIM_DiscGet("scd0", &disc), 0);
      EXPECT_EQ(disc.status, c.status_after) << c.name;
    } else if (SIM_DiscGet("scd0", &disc) == 0) {
      EXPECT_TRUE(disc.burnt.empty()) << c.name;
    }
    EXPECT_TRUE(VarClean()) << c.name;
  }
  EXPECT_EQ(EXP_BurnProcess(nullptr), -1);
}

// The disc is not reloaded between the burns, so the second continues what the first left open.
// Both exports use the same source path with different content, and only FakeDir keeps them apart
// on the disc.
TEST_F(export_burn_run, AnAppendedSessionKeepsTheFirstAndMounts) {
  tExpInfo first = Request(kBlankCdr);
  ASSERT_EQ(EXP_BurnDir(&first), 0);
  // The next export of another span continues the disc.
  ASSERT_TRUE(testutil::WriteFile(ROOT_Path("/export/EXP_abc123/NORMAL/ch01-01.avi"), "the second clip"));
  tExpInfo second = Request(kAppendCdr);
  snprintf(second.FakeDir, sizeof second.FakeDir, "/20231115/080000/");
  ASSERT_EQ(EXP_BurnDir(&second), 0) << Journal();
  SimDisc disc;
  ASSERT_EQ(SIM_DiscGet("scd0", &disc), 0);
  ASSERT_EQ(disc.burnt.size(), 2u);
  EXPECT_GT(disc.burnt[1], disc.burnt[0]);
  // The last session must list the first one's files too, since a reader that opens only the last
  // session would otherwise lose them.
  const std::string f = LastSession("-f");
  for (const char* p : {"/20231114/221320/NORMAL/ch01-01.avi\n", "/20231115/080000/NORMAL/ch01-01.avi\n"})
    EXPECT_NE(f.find(p), std::string::npos) << p << "\n" << f;
  // A mount of the disc shows its last session.
  fs::create_directories(ROOT_Path("/recorder"));
  ASSERT_EQ(hal_mount("/dev/scd0", "/recorder", "iso9660", MS_RDONLY | kHalForeignMount, nullptr), 0);
  // The source file was overwritten before the second burn, so the old text proves that this entry
  // still points at the first session's data.
  EXPECT_EQ(testutil::ReadFile(ROOT_Path("/recorder/20231114/221320/NORMAL/ch01-01.avi")),
            "content of /export/EXP_abc123/NORMAL/ch01-01.avi");
  EXPECT_EQ(testutil::ReadFile(ROOT_Path("/recorder/20231115/080000/NORMAL/ch01-01.avi")), "the second clip");
  EXPECT_EQ(hal_umount("/recorder"), 0);
}

// The burner's scripted percentages on the pinned clock: one value every
// 499 ms against the reader's 500 ms, so each read sees the next value and
// no two wake at once. The first value is gone before the first read.
TEST_F(export_burn_run, ProgressFromTheBurnersScript) {
  // The script is 0, 30, 20, 150 and eleven times 100, which makes the 15 values of kValues below.
  // Changing one without the other breaks the stepping.
  Settings("burner.frac = 0,30,20,150,100x11\nburner.frac_ms = 499\n");
  ASSERT_EQ(testutil::Run({"/usr/bin/genisoimage", "-quiet", "-R", "-o", ROOT_ResolveForWrite("/var/a.iso"),
                           ROOT_Path("/export/EXP_abc123")})
                .exit_code,
            0);
  CLK_FakeAutoAdvance(false);
  // The percentage is shared by the whole process, so a value from an earlier test would otherwise
  // hide the low readings.
  EXP_SetPercentage(0);
  // -2 stands for "still running". EXP_BurnProcess can itself return -1, so that value would not
  // do.
  std::atomic<int> rc{-2};
  std::thread burn([&] { rc = EXP_BurnProcess("/usr/bin/cdrecord gracetime=5 -data dev=1,2,0 /var/a.iso"); });
  // Both the burner and the reader must be asleep on the clock before it first moves, or one would
  // start its wait from a later time.
  ASSERT_TRUE(testutil::WaitUntil([] { return CLK_FakeWaiters() == 2; }));
  constexpr int kValues = 15;
  // Milliseconds since the start. The second value, 30, is written at 2 * 499 = 998 and read at
  // 1000. The fifteenth is written at 7485 and read at 7500, which is the fourteenth read.
  int64_t now = 0, burner_at = 499, reader_at = 1000;
  int written = 0;
  std::vector<int> seen;  // the published percentage after each read
  for (int step = 0; step < 100 && rc == -2; ++step) {
    const bool reader = reader_at < burner_at;
    const int64_t t = reader ? reader_at : burner_at;
    // Taken before the clock moves, so that a wait begun right after the advance is still counted
    // as new.
    const uint64_t begun = CLK_FakeWaitsBegun();
    CLK_FakeAdvance((t - now) * 1000000);
    now = t;
    if (reader) {
      ASSERT_TRUE(testutil::WaitUntil([&] { return CLK_FakeWaitsBegun() > begun || rc != -2; }));
      if (rc == -2) seen.push_back(EXP_GetPercentage());
      reader_at += 500;
    } else if (++written <= kValues) {
      // The burner sleeping again shows that its value is already in the file, so the next read
      // cannot overtake the write.
      ASSERT_TRUE(testutil::WaitUntil([&] { return CLK_FakeWaitsBegun() > begun; }));
      burner_at += 499;
    } else {
      burner_at = INT64_MAX;  // the burn has ended; the reader stops at its next wake
    }
  }
  // The burner's end is a real thread's exit, which a busy machine can hold
  // past the steps above: the reader sees it only at a wake of the clock.
  ASSERT_TRUE(testutil::StepClockUntil([&] { return rc != -2; }, 500 * 1000000LL));
  burn.join();
  EXPECT_EQ(rc, 0);
  // The burn's end and the reader's next wakes race: more reads may see
  // the last value again.
  std::string reads;
  for (int v : seen) reads += std::to_string(v) + " ";
  // Has to stop the test when too few reads were made, because index 13 is used below.
  ASSERT_GE(seen.size(), 14u) << reads;
  EXPECT_EQ(seen[0], 30);
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i], seen[i - 1]) << "read " << i;
  // The first 100 is seen[3], so seen[12] is the tenth read of it and seen[13] the eleventh.
  EXPECT_EQ(seen[12], 30) << "100 stands only at its eleventh read: " << reads;
  EXPECT_EQ(seen[13], 100) << reads;
  // Two reads a second of the board's clock, none in between.
  EXPECT_LE(seen.size(), static_cast<size_t>(now / 500));
}

// The percentage file as a burning program writes it.
void Frac(uint32_t pct) {
  // Twelve bytes in the machine's own byte order, with the percentage as the first word.
  const uint32_t words[3] = {pct, 7, 9};
  testutil::WriteFile(ROOT_ResolveForWrite(kBurnFracFile), std::string(reinterpret_cast<const char*>(words), sizeof words));
}

// Drives the reader alone, with the test writing the percentage file. cat stands in for the
// burner: opening a FIFO to read blocks until a writer opens it, so the command lasts exactly as
// long as the test wants.
TEST(export_burn, ProgressNeverFallsAndTrustsAHundredOnlyWhenItStays) {
  testutil::TempRoot root;
  fs::create_directories(ROOT_Path("/var"));
  const std::string fifo = ROOT_ResolveForWrite("/var/hold");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  CLK_FakeEnable({50000, 0});
  EXP_SetPercentage(0);
  std::atomic<int> rc{-2};
  // The burn lasts until the test lets cat end.
  std::thread burn([&] { rc = EXP_BurnProcess("/bin/cat /var/hold"); });
  // Each step moves the pinned clock by ns and waits until the thread has
  // read once and sleeps again.
  auto step = [](int64_t ns = 500000000) {
    const uint64_t begun = CLK_FakeWaitsBegun();
    CLK_FakeAdvance(ns);
    EXPECT_TRUE(testutil::WaitUntil([&] { return CLK_FakeWaitsBegun() > begun; }));
  };
  ASSERT_TRUE(testutil::WaitUntil([] { return CLK_FakeWaitsBegun() > 0; }));
  Frac(30);
  step(1000000000);  // past the wait for the file to appear
  // Allows a few extra reads before the value must show, since the reader may have looked before
  // the file was there.
  for (int i = 0; i < 3 && EXP_GetPercentage() != 30; ++i) step();
  ASSERT_EQ(EXP_GetPercentage(), 30);
  Frac(20);
  for (int i = 0; i < 4; ++i) step();
  EXPECT_EQ(EXP_GetPercentage(), 30);
  Frac(150);
  for (int i = 0; i < 4; ++i) step();
  EXPECT_EQ(EXP_GetPercentage(), 30);
  // A hundred is published only after it has stood for about eleven reads. The bounds below leave
  // one step either way, and the limit of 30 keeps a value that does not arrive from hanging the
  // test.
  Frac(100);
  int reads = 0;
  while (EXP_GetPercentage() != 100 && reads < 30) {
    step();
    ++reads;
  }
  EXPECT_EQ(EXP_GetPercentage(), 100);
  EXPECT_GE(reads, 10);
  EXPECT_LE(reads, 12);
  // Let cat end: the thread stops with the command.
  { std::ofstream(fifo) << "end\n"; }
  // The reader notices the end of the command only when it wakes, so the clock has to keep moving
  // until it returns.
  ASSERT_TRUE(testutil::StepClockUntil([&] { return rc != -2; }, 500000000));
  burn.join();
  EXPECT_EQ(rc, 0);
  CLK_FakeDisable();
}

}  // namespace
