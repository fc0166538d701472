/*
 * Starts the built recorder as a child process on a temporary root and judges a start-up by what
 * it leaves behind: its standard output, its exit code and the files under the root.
 * SIM_PrepareRoot has to run first; a test then edits settings, the kernel command line or the log
 * image, and only after that constructs a DvrRun, because construction launches the program at
 * once. Eeprom reads and rewrites the event log between runs, so the boot-reason test can set up a
 * past and check the entry the next start makes of it. State passes from one run to the next only
 * through the root directory.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "common/power.h"
#include "sim/board.h"
#include "sim/board_prepare.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

// One run of the recorder on a root, its standard output kept in a file.
class DvrRun {
 public:
  DvrRun(const std::string& root, std::vector<std::string> args) : root_(root) {
    // Lies beside the root, named after it: root "/tmp/x" gives "/tmp/x.out". Two runs alive on
    // the same root would share this file, so a test ends one before it starts the next.
    out_ = root + "/../" + fs::path(root).filename().string() + ".out";
    // Built before fork: the child of a threaded test must not allocate.
    testutil::ChildEnv env({"DVR_ROOT=" + root});
    std::vector<char*> argv = {const_cast<char*>(DVR_BIN)};
    // argv points into the strings of args, which the constructor owns by value, so they stay
    // valid up to the execve in the child.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      // Only standard output goes to the file; standard error stays that of the test.
      dup2(fd, 1);
      execve(DVR_BIN, argv.data(), env.envp());
      // Reached only when execve fails. _exit skips the exit handlers and stdio buffers copied
      // from the test process, and WaitExit then returns 127.
      _exit(127);
    }
  }
  ~DvrRun() {
    // WaitExit sets pid_ to -1 once the child is reaped, so neither a finished run nor a failed
    // fork is signalled here.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    fs::remove(out_);
  }
  // Up means past start-up: the board answers and the program named its console.
  bool WaitReady() {
    return testutil::WaitUntil(
        [&] {
          // The output is checked first, so the console client is not run before the program has
          // printed its line.
          return Out().find("Board console: ") != std::string::npos &&
                 testutil::Run({DVR_BOARD_CONSOLE, "-r", root_, "ping"}).out == "pong\n";
        },
        30000);
  }
  // Returns the exit code (0 to 255), -1 when a signal ended the child, or -2 when it still runs
  // after 30 seconds. After -2 the pid is kept, and the destructor kills the process.
  int WaitExit() {
    int st = 0;
    if (!testutil::WaitUntil([&] { return waitpid(pid_, &st, WNOHANG) == pid_; }, 30000)) return -2;
    pid_ = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  // Call this only while the child has not been reaped: afterwards pid_ is -1, and kill with -1
  // addresses every process the caller may signal.
  int Stop() {
    kill(pid_, SIGTERM);
    return WaitExit();
  }
  std::string Out() const { return testutil::ReadFile(out_); }

 private:
  std::string root_, out_;
  pid_t pid_ = -1;
};

size_t At(const std::string& out, const std::string& text) { return out.find(text); }

// The event log in the stand-in board's EEPROM file: the header at 128
// ({next slot, count, version, status...}, big-endian), 480 entries of 16
// bytes at 512.
struct LogEntry {
  // The first three words of a 16-byte entry; the fourth is neither read nor written here.
  uint32_t time, code, value;
};
// Works on a copy of the file taken at construction. Changes reach the disk only through Save, and
// a later state of the file needs a new object. The word accessors do not check the size, so ok()
// comes first on an image that may be short.
class Eeprom {
 public:
  explicit Eeprom(const std::string& root) : path_(root + "/board/eeprom.bin"), b_(testutil::ReadFile(path_)) {}
  uint32_t Word(size_t off) const {
    const auto* p = reinterpret_cast<const uint8_t*>(b_.data() + off);
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
  }
  void SetWord(size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) b_[off + i] = static_cast<char>(v >> (24 - 8 * i));
  }
  uint32_t Count() const { return Word(132); }
  // Entry i, newest first.
  LogEntry Entry(uint32_t i) const {
    // The newest entry sits one slot before the next free one. Adding 479 instead of subtracting 1
    // keeps the unsigned sum right at the wrap: next slot 0 and i 0 give slot 479, offset 512 +
    // 479 * 16 = 8176.
    const size_t off = 512 + ((Word(128) - i + 479) % 480) * 16;
    return {Word(off), Word(off + 4), Word(off + 8)};
  }
  // The arguments come in another order than LogEntry's fields, with the time last. In a full log
  // the oldest entry is overwritten: after slot 479 the next slot is 0 and the count stays at 480.
  void Add(uint32_t code, uint32_t value, uint32_t t) {
    const uint32_t idx = Word(128);
    SetWord(512 + idx * 16, t);
    SetWord(512 + idx * 16 + 4, code);
    SetWord(512 + idx * 16 + 8, value);
    SetWord(128, (idx + 1) % 480);
    SetWord(132, std::min<uint32_t>(Count() + 1, 480));
  }
  uint32_t ExitFlags() const { return Word(128 + 28); }
  uint32_t LastBoot() const { return Word(128 + 36); }
  void SetExitFlags(uint32_t f) { SetWord(128 + 28, f); }
  // Writes the whole image back, so no recorder may be running on the root, or their writes would
  // overwrite each other.
  bool Save() const { return testutil::WriteFile(path_, b_); }
  bool ok() const { return b_.size() >= 512 + 480 * 16; }

 private:
  std::string path_, b_;
};

TEST(startup1, ColdStartLogsIdentityAndWritesTheFirstConfiguration) {
  testutil::TempDir root;
  SIM_PrepareRoot(root.path());
  std::string out;
  {
    DvrRun dvr(root.path(), {});
    ASSERT_TRUE(dvr.WaitReady());
    EXPECT_EQ(dvr.Stop(), PWR_EXIT_KILLED);  // an application exit ends by killing the group
    // Copied inside the block, since the destructor deletes the output file.
    out = dvr.Out();
  }
  const size_t ap = At(out, "AP [" DVR_VERSION_TEXT "] Start");
  const size_t build = At(out, "COMPILE_TIME = ");
  const size_t brand = At(out, "(brand_idx, brand_id) = (");
  const size_t ver = At(out, "Ver: 0x");
  ASSERT_NE(ap, std::string::npos) << out;
  ASSERT_NE(build, std::string::npos) << out;
  ASSERT_NE(ver, std::string::npos) << out;
  EXPECT_LT(ap, build);
  EXPECT_LT(build, ver);
  // The brand line is optional; only its place after the build time is checked when it appears.
  if (brand != std::string::npos) {
    EXPECT_LT(build, brand);
  }
  EXPECT_NE(At(out, "16CH NTSC, TotalChips: "), std::string::npos) << out;
  EXPECT_NE(At(out, "No valid config and default will be adopted later"), std::string::npos) << out;

  for (const char* f : {"/var/config_default", "/mtd0/config_data"}) {
    struct stat st;
    ASSERT_EQ(stat((root.path() + f).c_str(), &st), 0) << f;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << f;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
  }
  const std::string cfg = testutil::ReadFile(root.path() + "/mtd0/config_data");
  ASSERT_GE(cfg.size(), 4u);
  char word[16];
  // The saved configuration begins with its version, most significant byte first, and the log must
  // name the same word.
  snprintf(word, sizeof(word), "0x%02x%02x%02x%02x", static_cast<uint8_t>(cfg[0]), static_cast<uint8_t>(cfg[1]),
           static_cast<uint8_t>(cfg[2]), static_cast<uint8_t>(cfg[3]));
  EXPECT_NE(At(out, std::string("Ver: ") + word), std::string::npos) << word << "\n" << out;
  EXPECT_EQ(testutil::ReadFile(root.path() + "/proc/sys/vm/dirty_background_ratio"), "10\n");
  EXPECT_EQ(testutil::ReadFile(root.path() + "/proc/sys/vm/dirty_expire_centisecs"), "100\n");

  // The same root again: the configuration saved by the first run must now be accepted.
  DvrRun again(root.path(), {});
  ASSERT_TRUE(again.WaitReady());
  EXPECT_EQ(again.Stop(), PWR_EXIT_KILLED);
  EXPECT_EQ(At(again.Out(), "No valid config"), std::string::npos);
}

TEST(startup1, IllegalForcedChannelCountExitsMinusOne) {
  testutil::TempDir root;
  SIM_PrepareRoot(root.path());
  DvrRun dvr(root.path(), {"-c", "5"});
  // An exit status keeps only the low eight bits, so -1 arrives as 255.
  EXPECT_EQ(dvr.WaitExit(), 255);
  const std::string out = dvr.Out();
  EXPECT_NE(At(out, "Fix channel cnt @ 5 (real : 16)"), std::string::npos) << out;
  EXPECT_NE(At(out, "ERROR! Illegal channel number 5!"), std::string::npos) << out;
}

TEST(startup1, NetworkOnlyUnitFromTheKernelCommandLine) {
  testutil::TempDir root;
  SIM_PrepareRoot(root.path());
  testutil::WriteFile(root.path() + "/proc/cmdline", "console=ttyS0 nvr=8\n");
  DvrRun dvr(root.path(), {});
  ASSERT_TRUE(dvr.WaitReady());
  dvr.Stop();
  const std::string out = dvr.Out();
  EXPECT_NE(At(out, "NVR channel number from /proc/cmdline: 8"), std::string::npos) << out;
  EXPECT_NE(At(out, "Ver: 0x"), std::string::npos) << out;
  EXPECT_NE(At(out, "8CH"), std::string::npos) << out;
}

// A board whose FPGA lost its image shows two channels: the kept image goes
// back into the FPGA's flash and the unit reboots.
TEST(startup1, FpgaRecoveryReflashesAndReboots) {
  testutil::TempDir root;
  SIM_PrepareRoot(root.path());
  const std::string settings = root.path() + "/board/settings";
  // WriteFile gets the old text plus the new line, which keeps the prepared board's other
  // settings.
  testutil::WriteFile(settings, testutil::ReadFile(settings) + "board.channels = 2\n");
  fs::create_directories(root.path() + "/mtd0/fpga_recovery");
  // 2125 bytes, not a multiple of 2048, so a short last piece has to be written too. The pattern
  // 7, 38, 69 and so on makes neighbouring bytes differ.
  std::string image(2048 + 77, '\0');
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 31 + 7);
  const std::string dir = root.path() + "/mtd0/fpga_recovery";
  testutil::WriteFile(dir + "/fpga.bin", image);
  // Run from inside the directory so that the checksum file names plain "fpga.bin", without a
  // path.
  ASSERT_EQ(testutil::Run({"/bin/sh", "-c", "cd " + dir + " && md5sum fpga.bin > fpga.bin.md5"}).exit_code, 0);
  testutil::WriteFile(dir + "/fpga.bin.retry", "2");
  DvrRun dvr(root.path(), {});
  EXPECT_EQ(dvr.WaitExit(), PWR_EXIT_REBOOT) << dvr.Out();
  const std::string out = dvr.Out();
  EXPECT_NE(At(out, "TotalChNum is 2!!"), std::string::npos) << out;
  // Only the image's own length is compared, as the flash file may be longer.
  EXPECT_EQ(testutil::ReadFile(root.path() + "/board/fpga_flash.bin").substr(0, image.size()), image);
  EXPECT_FALSE(fs::exists(dir));
}

TEST(startup1, ForcedSmallCountNeverReflashes) {
  testutil::TempDir root;
  SIM_PrepareRoot(root.path());
  const std::string dir = root.path() + "/mtd0/fpga_recovery";
  fs::create_directories(dir);
  testutil::WriteFile(dir + "/fpga.bin", "image");
  testutil::WriteFile(dir + "/fpga.bin.retry", "2");
  // The count of two is forced here, not reported by the board; the untouched retry file shows
  // that recovery did not begin.
  DvrRun dvr(root.path(), {"-c", "2"});
  EXPECT_EQ(dvr.WaitExit(), 255);  // two channels is no unit's count
  const std::string out = dvr.Out();
  EXPECT_EQ(At(out, "Force Stop!!"), std::string::npos) << out;
  EXPECT_EQ(testutil::ReadFile(dir + "/fpga.bin.retry"), "2");
}

// Why the unit booted, over event-log images and the stand-in FPGA's kept
// status bits: bit 5 survives a reset but not a power cut, bit 6 reads clear
// on the first start after a watchdog reset.
TEST(startup1, BootReasonFromTheLogAndTheStatusBits) {
  testutil::TempDir root;
  SIM_PrepareRoot(root.path());
  {
    DvrRun first(root.path(), {});
    ASSERT_TRUE(first.WaitReady());
    first.Stop();  // a clean exit leaves its entry
  }
  // The starting image for every case: a log whose newest entry is that of a clean exit.
  const Eeprom base(root.path());
  ASSERT_TRUE(base.ok());
  ASSERT_GE(base.Count(), 1u);
  ASSERT_EQ(base.Entry(0).code & 0xFF000000u, 0xFF000000u) << "the clean exit's entry";
  const uint32_t now = static_cast<uint32_t>(time(nullptr));
  struct Case {
    const char* name;
    std::vector<LogEntry> before;  // added to the log, oldest first
    uint32_t exit_flags;
    bool bit5, wd_reset;
    std::vector<std::string> args;
    uint32_t code, value;  // the newest entry afterwards
    bool added;            // a new entry (else the newest was counted or kept)
    const char* line;
    uint32_t kind;  // the header's last boot kind
  };
  // With bit5 clear the newest entry decides: after a clean exit the code is 1, otherwise 2. A
  // power failure 60 seconds after {2, 1} raises that entry's value to 2 and adds nothing, while
  // one 3600 seconds old gets a new entry. With bit5 set, exit flags 2 and 4 give codes 6 and 8,
  // and with flags 0 wd_reset chooses between 4 and 5. The last case differs from the unknown
  // reset only in its argument, and is logged as 1.
  const Case cases[] = {
      {"power on after a clean exit", {}, 0, false, false, {}, 1, 0xFFFFFFFF, true, nullptr, 1},
      {"power failure", {{now - 60, 1, 0xFFFFFFFF}}, 0, false, false, {}, 2, 1, true,
       "DVR boots from power failure", 2},
      {"second power failure within 20 minutes", {{now - 60, 2, 1}}, 0, false, false, {}, 2, 2, false,
       "DVR boots from power failure", 2},
      {"power failure long after the last", {{now - 3600, 2, 1}}, 0, false, false, {}, 2, 1, true,
       "DVR boots from power failure", 2},
      {"reboot after a clean exit", {}, 0, true, false, {}, 3, 0xFFFFFFFF, true, nullptr, 3},
      {"disk-error reboot", {{now - 60, 1, 0xFFFFFFFF}}, 2, true, false, {}, 6, 1, true,
       "DVR reboots due to disk error", 6},
      {"disk-error reboot after its own entry", {{now - 60, 0x04000005, 1}}, 2, true, false, {}, 0x04000005, 1,
       false, "DVR reboots due to disk error", 6},
      {"soft watchdog", {{now - 60, 1, 0xFFFFFFFF}}, 4, true, false, {}, 8, 1, true,
       "DVR reboots due to soft watchdog", 8},
      {"hard watchdog", {{now - 60, 1, 0xFFFFFFFF}}, 0, true, true, {}, 4, 1, true,
       "DVR reboots due to hard watchdog", 4},
      {"unknown reset", {{now - 60, 1, 0xFFFFFFFF}}, 0, true, false, {}, 5, 1, true,
       "DVR reboots due to unknown reset", 5},
      {"disk repair skipped", {{now - 60, 1, 0xFFFFFFFF}}, 0, true, false, {"--skip-hd-repair"}, 1, 0xFFFFFFFF,
       true, "HD auto-repair upon abonormal shutdown is disabled!", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy each time, so what an earlier case's run logged does not carry over.
    Eeprom img = base;
    for (const LogEntry& e : c.before) img.Add(e.code, e.value, e.time);
    img.SetExitFlags(c.exit_flags);
    ASSERT_TRUE(img.Save());
    // Taken after the case's own entries, so the difference later is the start-up's doing alone.
    const uint32_t count = img.Count();
    testutil::WriteFile(root.path() + "/board/fpga_state", std::string("bit5=") + (c.bit5 ? "1" : "0") +
                                                             "\nwd_reset=" + (c.wd_reset ? "1" : "0") + "\n");
    DvrRun dvr(root.path(), c.args);
    ASSERT_TRUE(testutil::WaitUntil([&] { return At(dvr.Out(), "Board console: ") != std::string::npos; }, 60000))
        << dvr.Out();
    // The header is saved by the log's writer: its last boot kind and the
    // cleared exit flags show once it ran.
    ASSERT_TRUE(testutil::WaitUntil([&] { return Eeprom(root.path()).LastBoot() == c.kind; }, 30000))
        << std::hex << Eeprom(root.path()).LastBoot();
    const Eeprom after(root.path());
    EXPECT_EQ(after.ExitFlags(), 0u);
    EXPECT_EQ(after.Count(), c.added ? count + 1 : count);
    EXPECT_EQ(after.Entry(0).code, c.code);
    EXPECT_EQ(after.Entry(0).value, c.value);
    const std::string out = dvr.Out();
    if (c.line) {
      EXPECT_NE(At(out, c.line), std::string::npos) << out;
    } else {
      // Cases without a line of their own must at least not be reported as a power failure.
      EXPECT_EQ(At(out, "DVR boots from power failure"), std::string::npos) << out;
    }
  }
}

}  // namespace
