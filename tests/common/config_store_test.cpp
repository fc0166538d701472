// ctest-labels: config
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config_fixture.h"

namespace {

using ConfigStore = ConfigTest;

// A path that cannot be read leaves the struct zeroed, so a missing file shows inode 0 and mode 0.
struct stat StatOf(const std::string& p) {
  struct stat st {};
  stat(p.c_str(), &st);
  return st;
}

TEST_F(ConfigStore, SavedFileIsTheBigEndianBlockWithMode0600) {
  wr_be64(pCfg->raw, kCfgReactFileNo, 0x0000000100000002ull);
  ASSERT_EQ(CFG_SaveCurrentConfig(pCfg), 0);
  std::string f = Read("/mtd0/config_data");
  ASSERT_EQ(f.size(), kDVRConfigSize);
  EXPECT_EQ(f.substr(0, 4), std::string("\xd6\x01\x12\x34", 4));
  EXPECT_EQ(f.substr(2608, 8), std::string("\0\0\0\x01\0\0\0\x02", 8));
  EXPECT_EQ(f.substr(5488, 2), std::string("\x27\x0f", 2));
  EXPECT_EQ(f.substr(2152, 4), std::string("DVR\0", 4));
  EXPECT_EQ(StatOf(Host("/mtd0/config_data")).st_mode & 0777, 0600u);
}

TEST_F(ConfigStore, SaveWritesOnlyWhenChanged) {
  ASSERT_EQ(CFG_SaveCurrentConfig(pCfg), 0);
  struct stat a = StatOf(Host("/mtd0/config_data"));
  ASSERT_EQ(SaveAllCurrentConfig(), 0);
  struct stat b = StatOf(Host("/mtd0/config_data"));
  // A save that writes replaces the file through a temporary one, so the same inode and time show
  // that nothing was written.
  EXPECT_EQ(a.st_ino, b.st_ino);
  EXPECT_EQ(a.st_mtim.tv_nsec, b.st_mtim.tv_nsec);
  EXPECT_EQ(a.st_mtim.tv_sec, b.st_mtim.tv_sec);

  // Volatile bytes (and bits 1-7 of 2182) never save and reach the file as 0.
  for (size_t off : kCfgVolatile) pCfg->raw[off] = 0xFE;
  EXPECT_EQ(CheckAllCurrentConfig(), 0);
  ASSERT_EQ(CFG_SaveCurrentConfig(pCfg), 0);
  EXPECT_EQ(StatOf(Host("/mtd0/config_data")).st_ino, a.st_ino);
  EXPECT_EQ(pCfg->raw[3201], 0xFE) << "the live block keeps its run-time bytes";

  // 0xFE had left bit 0 clear; 0xFF sets it, and with the run-time bits masked out the file gets
  // 0xFF & 1 = 1.
  pCfg->raw[kCfgPassword] = 0xFF;  // bit 0 is a setting
  EXPECT_EQ(CheckAllCurrentConfig(), kCfgPartial);
  ASSERT_EQ(CFG_SaveCurrentConfig(pCfg), 0);
  std::string f = Read("/mtd0/config_data");
  EXPECT_EQ(static_cast<uint8_t>(f[2182]), 0x01);
  for (size_t off : kCfgVolatile)
    if (off != kCfgPassword) {
      EXPECT_EQ(f[off], 0) << off;
    }
  EXPECT_EQ(CheckAllCurrentConfig(), 0);
  pCfg->raw[kCfgLanguage] = 3;
  EXPECT_EQ(CheckAllCurrentConfig(), kCfgPartial);
}

// Runs fn in a child and returns its exit code.
template <typename Fn>
int InChild(Fn fn) {
  // Flushed first, or text still buffered would be copied into the child and could be printed
  // twice.
  fflush(stdout);
  pid_t pid = fork();
  // The child leaves by _exit, which runs no destructors or exit handlers, so the fixture's
  // temporary root is left to the parent. Only eight bits of the result survive: -1 arrives as
  // 0xFF.
  if (pid == 0) _exit(fn() & 0xFF);
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST_F(ConfigStore, SaveWithoutRoomKeepsTheOldFile) {
  ASSERT_EQ(CFG_SaveCurrentConfig(pCfg), 0);
  std::string before = Read("/mtd0/config_data");
  // The limit is lowered in a child because a process without privileges cannot raise its hard
  // limit again, and later tests write whole blocks. The language change gives the save something
  // to write and does not reach the parent's block.
  int rc = InChild([] {
    // Without this the signal would kill the child at the limit; ignored, the write fails with an
    // error that the save can report.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {4096, 4096};  // the temporary file cannot grow to a block
    setrlimit(RLIMIT_FSIZE, &lim);
    pCfg->raw[kCfgLanguage] = 9;
    return CFG_SaveCurrentConfig(pCfg);
  });
  EXPECT_EQ(rc, 0xFF) << "the save reports -1";
  EXPECT_EQ(Read("/mtd0/config_data"), before);
}

TEST_F(ConfigStore, KilledAmongSavesLeavesOneWholeBlock) {
  // The two blocks differ in the language byte and in a 4000-byte run, so a file mixing parts of
  // both would match neither. Alternating them gives each save a change to write.
  tDVRConfig a = *pCfg, b = *pCfg;
  b.raw[kCfgLanguage] = 7;
  memset(b.raw + 9000, 0x5A, 4000);
  for (int round = 0; round < 5; ++round) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
      for (int i = 0;; ++i) {
        *pCfg = (i & 1) ? b : a;
        CFG_SaveCurrentConfig(pCfg);
        if (write(fds[1], "s", 1) < 0) _exit(1);
      }
    }
    close(fds[1]);
    char buf[8];
    // The child sends a byte after each save, so at least three saves are done before the kill,
    // and one more in each round. It keeps saving meanwhile, so the kill can land inside one.
    for (int got = 0; got < 3 + round;) got += static_cast<int>(read(fds[0], buf, 1));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(fds[0]);
    std::string f = Read("/mtd0/config_data");
    EXPECT_TRUE(f == Bytes(a) || f == Bytes(b)) << "round " << round << " size " << f.size();
  }
}

TEST_F(ConfigStore, LoadAllCurrentCombinesRowResults) {
  // The four rows add up when all fail. Once the main file is there, one success among failures
  // gives the partial result instead.
  EXPECT_EQ(LoadAllCurrentConfig(), -4) << "no files: defaults, every row -1";
  ASSERT_EQ(CFG_SaveCurrentConfig(pCfg), 0);
  EXPECT_EQ(LoadAllCurrentConfig(), kCfgPartial) << "main file only";
}

TEST_F(ConfigStore, FirstBootWritesDefaultsAndMainFile) {
  Write("/mtd0/etc/builtin_account", "");  // makes the folder
  Write("/mtd0/etc/builtin_account", "654321\n");
  ASSERT_EQ(CFG_StartupConfig(kRunningVersion, 1), 0);
  ASSERT_TRUE(Exists("/var/config_default"));
  ASSERT_TRUE(Exists("/mtd0/config_data"));
  std::string f = Read("/mtd0/config_data");
  EXPECT_EQ(rd_be32(reinterpret_cast<const uint8_t*>(f.data()), 0), kRunningVersion);
  EXPECT_EQ(StatOf(Host("/var/config_default")).st_mode & 0777, 0600u);

  // A stored file with another user in record 15 gets the built-in account back.
  auto* users = reinterpret_cast<tUserRecord*>(pCfg->raw + kCfgUsers);
  strcpy(users[15].name, "intruder");
  wr_be32(pCfg->raw, kCfgRecMode, 0x80);
  ASSERT_EQ(CFG_SaveCurrentConfig(pCfg), 0);
  ASSERT_EQ(CFG_StartupConfig(kRunningVersion, 1), 0);
  EXPECT_STREQ(users[15].name, "max");
  EXPECT_STREQ(users[15].password, "654321");
  EXPECT_EQ(users[15].level, 8);
  EXPECT_EQ(rd_be32(pCfg->raw, kCfgRecMode) & 0x80, 0u) << "power-on bit cleared";

  // Once per power-on: an import in the same run keeps the bit.
  ASSERT_EQ(CFG_SaveCurrentConfig(pCfg), 0);
  // The bit goes out with the export and comes back with the import; clearing it is the work of
  // start-up, not of the import.
  wr_be32(pCfg->raw, kCfgRecMode, 0x80);
  ASSERT_EQ(SaveAllSpecifiedConfig("/tmp/export"), 0);
  EXPECT_EQ(LoadAllSpecifiedConfig("/tmp/export"), 0);
  EXPECT_EQ(rd_be32(pCfg->raw, kCfgRecMode) & 0x80, 0x80u);
}

TEST_F(ConfigStore, IncompatibleStoredFamilyLoadsDefaults) {
  CFG_SaveDefaultConfig(pCfg);
  tDVRConfig old = *pCfg;
  // The top byte is 0xC5 against 0xD6 in the running version, so the stored block is dropped and
  // the file is rewritten with the running family.
  wr_be32(old.raw, 0, 0xC5000001);
  old.raw[kCfgLanguage] = 5;
  Write("/mtd0/config_data", Bytes(old));
  ASSERT_EQ(CFG_StartupConfig(kRunningVersion, 0), 0);
  EXPECT_EQ(rd_be32(pCfg->raw, 0), kRunningVersion);
  EXPECT_EQ(rd_be32(reinterpret_cast<const uint8_t*>(Read("/mtd0/config_data").data()), 0) >> 24,
            0xD6u);
}

TEST_F(ConfigStore, ImportChecksVersionAndSize) {
  GuiSpy gui;
  tDVRConfig file = *pCfg;
  file.raw[kCfgLanguage] = 6;
  struct Case {
    const char* name;
    uint32_t version;
    size_t size;
    int want;
  } cases[] = {
      {"other upper half", 0xD6021234, kDVRConfigSize, -1},
      {"other lower half", 0xD6010001, kDVRConfigSize, 0},
      {"short file", kRunningVersion, 100, -1},
  };
  for (const Case& c : cases) {
    // The block is reset for each case, so language 6 shows that the file was taken and 0 that it
    // was refused. Versions are compared by their upper 16 bits: 0xD602 is refused against 0xD601,
    // while a lower half of 0x0001 against 0x1234 passes.
    CFG_FactoryImage(pCfg);
    wr_be32(pCfg->raw, 0, kRunningVersion);
    wr_be32(file.raw, 0, c.version);
    Write("/tmp/import", Bytes(file).substr(0, c.size));
    testing::internal::CaptureStdout();
    EXPECT_EQ(LoadAllSpecifiedConfig("/tmp/import"), c.want) << c.name;
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(pCfg->raw[kCfgLanguage], c.want == 0 ? 6 : 0) << c.name;
    if (c.version == 0xD6021234) {
      EXPECT_NE(log.find("Version (0xD602, 0xD601) not match - Disacrd\n"), std::string::npos);
    }
  }
  // One message per import, the two refused ones included.
  EXPECT_EQ(gui.count, 3);
  EXPECT_EQ(gui.msg, 0xA000u);
  EXPECT_EQ(gui.arg, 1u);
}

TEST_F(ConfigStore, ImportOnBrand4KeepsNetworkSections) {
  Brand(4);
  tDVRConfig file = *pCfg;
  // The file carries 0x11 over 640 bytes, the running block 0x33. Brand 4 keeps its own 400 bytes
  // from 2184 and 148 from 2676; offset 2600 lies in the 92-byte gap between 2584 and 2676, where
  // the file's 0x22 must arrive.
  memset(file.raw + 2184, 0x11, 2824 - 2184);
  file.raw[2600] = 0x22;
  Write("/tmp/import", Bytes(file));
  memset(pCfg->raw + 2184, 0x33, 2824 - 2184);
  ASSERT_EQ(LoadAllSpecifiedConfig("/tmp/import"), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(pCfg->raw + 2184), 400), std::string(400, '\x33'));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(pCfg->raw + 2676), 148), std::string(148, '\x33'));
  EXPECT_EQ(pCfg->raw[2600], 0x22) << "between the sections the file wins";
}

TEST_F(ConfigStore, ExportWritesOnlyWhenTargetDiffers) {
  ASSERT_EQ(SaveAllSpecifiedConfig("/tmp/export"), 0);
  EXPECT_EQ(Read("/tmp/export"), Read("/tmp/export"));
  EXPECT_EQ(StatOf(Host("/tmp/export")).st_mode & 0777, 0600u);
  ino_t ino = StatOf(Host("/tmp/export")).st_ino;
  ASSERT_EQ(SaveAllSpecifiedConfig("/tmp/export"), 0);
  EXPECT_EQ(StatOf(Host("/tmp/export")).st_ino, ino);
  std::string too_long(130, 'x');
  EXPECT_EQ(SaveAllSpecifiedConfig(("/tmp/" + too_long).c_str()), -1);
}

int g_calls;
int Ret0(void*) { return ++g_calls, 0; }
int RetM1(void*) { return ++g_calls, -1; }
int Ret1(void*) { return ++g_calls, 1; }
int Ret2(void*) { return ++g_calls, 2; }

// Rows that all return -1 give minus their number, a 0 mixed with -1 or 1 gives the partial
// result, and a 2 passes through when the other row is 0. In the last case keep_going is 0, so the
// second step's 2 ends the run and the third is not called.
TEST(ConfigRunner, CombinedResult) {
  struct Case {
    std::vector<CFG_StepFn> rows;
    int keep_going;
    int want;
    int calls;
  } cases[] = {
      {{Ret0, Ret0}, 1, 0, 2},
      {{Ret2, Ret0}, 1, 2, 2},
      {{RetM1, RetM1, RetM1}, 1, -3, 3},
      {{Ret0, RetM1, RetM1}, 1, kCfgPartial, 3},
      {{Ret0, Ret1}, 1, kCfgPartial, 2},
      {{Ret0, Ret2, RetM1}, 0, 2, 2},
  };
  for (const Case& c : cases) {
    std::vector<CFG_ProcEntry> t;
    // 9 is a value that no step returns, so an unfilled result would show.
    int results[5] = {9, 9, 9, 9, 9};
    for (size_t i = 0; i < c.rows.size(); ++i) t.push_back({nullptr, &results[i], c.rows[i], nullptr});
    t.push_back({});
    g_calls = 0;
    EXPECT_EQ(CFG_SubConfigProcStruct(nullptr, t.data(), c.keep_going), c.want);
    EXPECT_EQ(g_calls, c.calls);
    // This runs the step once more and raises g_calls, so it has to stay after the count is
    // checked.
    EXPECT_EQ(results[0], c.rows[0](nullptr)) << "result pointer filled";
  }
}

TEST(ConfigRunner, StepGetsPathThenObject) {
  static int object;
  CFG_ProcEntry t[] = {{&object, nullptr,
                        [](void* arg) {
                          // One argument gives both: it points at the joined path, prefix plus
                          // suffix, and the object is looked up from that same pointer.
                          EXPECT_STREQ(static_cast<char*>(arg), "/pre/fix");
                          return CFG_PathArgObject(arg) == &object ? 0 : -1;
                        },
                        "/fix"},
                       {}};
  EXPECT_EQ(CFG_SubConfigProcStruct("/pre", t, 1), 0);
}

TEST_F(ConfigStore, ValidityAndWarnings) {
  tDVRConfig other = *pCfg;
  EXPECT_EQ(CFG_CheckValidity(nullptr), -1);
  EXPECT_EQ(CFG_CheckValidity(&other), 1);
  wr_be32(other.raw, 0, 0xD6019999);
  EXPECT_EQ(CFG_CheckValidity(&other), 1);
  wr_be32(other.raw, 0, 0xD7011234);
  EXPECT_EQ(CFG_CheckValidity(&other), -1);

  // The result is a bit set: 1 for record mode or restart flag, 2 for time zone or daylight rules,
  // 3 for both. A change can replace a whole word, so the 0x5 case also drops the factory's
  // overwrite bit and still raises nothing.
  struct Case {
    const char* name;
    void (*change)(uint8_t*);
    int want;
  } cases[] = {
      {"nothing", [](uint8_t*) {}, 0},
      {"record mode", [](uint8_t* b) { wr_be32(b, kCfgRecMode, 0x100); }, 1},
      {"record code only", [](uint8_t* b) { wr_be32(b, kCfgRecMode, 0x5); }, 0},
      {"restart flag", [](uint8_t* b) { wr_be32(b, kCfgSysFlags, 0x2000); }, 1},
      {"time-zone index", [](uint8_t* b) { b[kCfgTimeZoneIndex] = 43; }, 2},
      {"dst bit", [](uint8_t* b) { wr_be16(b, kCfgDstFlags, 1); }, 2},
      {"dst rule low bits", [](uint8_t* b) { wr_be32(b, kCfgDstStartRule, 0x7FF); }, 0},
      {"dst rule A", [](uint8_t* b) { wr_be32(b, kCfgDstStartRule, 0x800); }, 2},
      {"dst rule B", [](uint8_t* b) { wr_be32(b, kCfgDstEndRule, 0x8); }, 2},
      {"both", [](uint8_t* b) { wr_be32(b, kCfgRecMode, 0x400000); b[kCfgTimeZoneIndex] = 1; }, 3},
  };
  for (const Case& c : cases) {
    tDVRConfig neu = *pCfg;
    c.change(neu.raw);
    EXPECT_EQ(CFG_CheckWarnings(pCfg, &neu), c.want) << c.name;
  }
  EXPECT_EQ(CFG_CheckWarnings(pCfg, nullptr), 0);
  Brand(14);
  tDVRConfig neu = *pCfg;
  wr_be32(neu.raw, kCfgSysFlags, 0x2000);
  EXPECT_EQ(CFG_CheckWarnings(pCfg, &neu), 0);
}

TEST_F(ConfigStore, FactoryResetRemovesFiles) {
  for (const char* p : {"/mtd0/config_data", "/mtd0/custom_config_data", "/mtd0/config_pos_data",
                        "/mtd0/config_data.rtsp", "/mtd1/ddns_parms"})
    Write(p, "x");
  EXPECT_EQ(CFG_RemoveAllConfigFiles(), 0);
  EXPECT_FALSE(Exists("/mtd0/config_data"));
  EXPECT_FALSE(Exists("/mtd0/config_data.rtsp"));
  EXPECT_FALSE(Exists("/mtd1/ddns_parms"));
  // Nothing is left to remove. The -4 is not a count of files, as five were written.
  EXPECT_EQ(CFG_RemoveAllConfigFiles(), -4);
}

TEST_F(ConfigStore, SideFilesMigrateIntoTheBlock) {
  auto* mine = reinterpret_cast<tCustomConfig*>(pCfg->raw + kCfgCustom);
  memcpy(mine->AuthCode[0], "memory-code", 11);
  ASSERT_EQ(CFG_SaveCurrentConfig(pCfg), 0);
  tCustomConfig custom{};
  memcpy(custom.AuthCode[0], "file-code", 9);
  custom.Destination[1].port = 8080;
  Write("/mtd0/custom_config_data", std::string(reinterpret_cast<char*>(&custom), sizeof(custom)));
  Write("/mtd0/config_pos_data", std::string(kCfgPosSize, '\x07'));
  // All 32 records are filled and the check reads the last one, index 31, so a short copy would
  // show.
  Write("/mtd0/config_data.rtsp", std::string(32 * kIpCamRecSize, '\x09'));

  // All four loads now succeed, so the result is 0 and not the partial one seen with the main file
  // only.
  EXPECT_EQ(LoadAllCurrentConfig(), 0);
  EXPECT_EQ(mine->Destination[1].port, 8080);
  EXPECT_STREQ(mine->AuthCode[0], "memory-code") << "auth codes in memory are kept";
  EXPECT_EQ(pCfg->raw[kCfgPos + 100], 7);
  EXPECT_EQ(pCfg->raw[CFG_IpCamOff(31) + 5], 9);
  for (const char* p : {"/mtd0/custom_config_data", "/mtd0/config_pos_data", "/mtd0/config_data.rtsp"})
    EXPECT_FALSE(Exists(p)) << p;
  EXPECT_EQ(Read("/mtd0/authcode").substr(0, 11), "memory-code");
  EXPECT_EQ(StatOf(Host("/mtd0/authcode")).st_mode & 0777, 0600u);
  EXPECT_EQ(Read("/mtd0/config_data"), Bytes(*pCfg)) << "migration saved the block";
}

}  // namespace
