#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
    out_ = root + "/../" + fs::path(root).filename().string() + ".out";
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 1);
      setenv("DVR_ROOT", root.c_str(), 1);
      std::vector<char*> argv = {const_cast<char*>(DVR_BIN)};
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(DVR_BIN, argv.data());
      _exit(127);
    }
  }
  ~DvrRun() {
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
          return Out().find("Board console: ") != std::string::npos &&
                 testutil::Run({DVR_BOARD_CONSOLE, "-r", root_, "ping"}).out == "pong\n";
        },
        30000);
  }
  int WaitExit() {
    int st = 0;
    if (!testutil::WaitUntil([&] { return waitpid(pid_, &st, WNOHANG) == pid_; }, 30000)) return -2;
    pid_ = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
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

TEST(startup1, ColdStartLogsIdentityAndWritesTheFirstConfiguration) {
  testutil::TempDir root;
  SIM_PrepareRoot(root.path());
  std::string out;
  {
    DvrRun dvr(root.path(), {});
    ASSERT_TRUE(dvr.WaitReady());
    EXPECT_EQ(dvr.Stop(), PWR_EXIT_KILLED);  // an application exit ends by killing the group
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
  snprintf(word, sizeof(word), "0x%02x%02x%02x%02x", static_cast<uint8_t>(cfg[0]), static_cast<uint8_t>(cfg[1]),
           static_cast<uint8_t>(cfg[2]), static_cast<uint8_t>(cfg[3]));
  EXPECT_NE(At(out, std::string("Ver: ") + word), std::string::npos) << word << "\n" << out;
  EXPECT_EQ(testutil::ReadFile(root.path() + "/proc/sys/vm/dirty_background_ratio"), "10\n");
  EXPECT_EQ(testutil::ReadFile(root.path() + "/proc/sys/vm/dirty_expire_centisecs"), "100\n");

  DvrRun again(root.path(), {});
  ASSERT_TRUE(again.WaitReady());
  EXPECT_EQ(again.Stop(), PWR_EXIT_KILLED);
  EXPECT_EQ(At(again.Out(), "No valid config"), std::string::npos);
}

TEST(startup1, IllegalForcedChannelCountExitsMinusOne) {
  testutil::TempDir root;
  SIM_PrepareRoot(root.path());
  DvrRun dvr(root.path(), {"-c", "5"});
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
  testutil::WriteFile(settings, testutil::ReadFile(settings) + "board.channels = 2\n");
  fs::create_directories(root.path() + "/mtd0/fpga_recovery");
  std::string image(2048 + 77, '\0');
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 31 + 7);
  const std::string dir = root.path() + "/mtd0/fpga_recovery";
  testutil::WriteFile(dir + "/fpga.bin", image);
  ASSERT_EQ(testutil::Run({"/bin/sh", "-c", "cd " + dir + " && md5sum fpga.bin > fpga.bin.md5"}).exit_code, 0);
  testutil::WriteFile(dir + "/fpga.bin.retry", "2");
  DvrRun dvr(root.path(), {});
  EXPECT_EQ(dvr.WaitExit(), PWR_EXIT_REBOOT) << dvr.Out();
  const std::string out = dvr.Out();
  EXPECT_NE(At(out, "TotalChNum is 2!!"), std::string::npos) << out;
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
  DvrRun dvr(root.path(), {"-c", "2"});
  EXPECT_EQ(dvr.WaitExit(), 255);  // two channels is no unit's count
  const std::string out = dvr.Out();
  EXPECT_EQ(At(out, "Force Stop!!"), std::string::npos) << out;
  EXPECT_EQ(testutil::ReadFile(dir + "/fpga.bin.retry"), "2");
}

}  // namespace
