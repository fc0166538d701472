// The UPnP announcement: the daemon's configuration file and start, and a
// stop that signals only the daemon it finds in the pid file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/state/state_desc.h"
#include "core/menu_ops.h"
#include "core/startup_platform.h"
#include "menu/menu_install.h"
#include "menu/upnp_announce.h"
#include "net/ip_query.h"
#include "netns_util.h"
#include "sim/board.h"
#include "test_util.h"

namespace {

// The tests call UPnP_broadcast and UPnP_broadcast_stop on a temporary root and judge them by the
// configuration file, the simulator's journal of commands and what happens to real child
// processes. For a stop, a Child runs under a chosen process name, its pid goes into the pid file,
// and the test sees whether SIGTERM reached it. The tests write to the global configuration and
// state, so the fixture saves the configuration, brand index and model name and puts them back.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  // A newline at the end of the text adds no empty last entry.
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// A child of this test: a copy of sleep under the given name, so its
// process name is that name.
class Child {
 public:
  Child(const testutil::TempDir& dir, const std::string& name) {
    const std::string exe = dir / name;
    std::filesystem::copy_file("/bin/sleep", exe, std::filesystem::copy_options::overwrite_existing);
    pid_ = fork();
    if (pid_ == 0) {
      execl(exe.c_str(), name.c_str(), "60", static_cast<char*>(nullptr));
      // Reached only if exec failed; _exit keeps the child from running the test program's exit
      // handlers.
      _exit(127);
    }
    // Named once exec has happened.
    testutil::WaitUntil([&] { return Comm() == name; }, 5000);
  }
  ~Child() {
    // After a failed fork or a successful EndedByTerm pid_ is -1, and kill(-1) would signal every
    // process this user may signal.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  std::string Comm() const {
    std::string c = testutil::ReadFile("/proc/" + std::to_string(pid_) + "/comm");
    return c.substr(0, c.find('\n'));
  }
  // True once the child ended by SIGTERM.
  bool EndedByTerm(int ms) {
    int st = 0;
    if (!testutil::WaitUntil([&] { return waitpid(pid_, &st, WNOHANG) == pid_; }, ms)) return false;
    // The child has been reaped and its number may be given to another process, so the destructor
    // must not use it.
    pid_ = -1;
    return WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM;
  }
  // waitpid gives 0 only while the child still runs; kill with signal 0 would also succeed on one
  // that has ended but is not reaped.
  bool Alive() { return waitpid(pid_, nullptr, WNOHANG) == 0; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

class Upnp : public ::testing::Test {
 protected:
  void SetUp() override {
    sd_ = DVR_GetStateDesc();
    saved_ = *pCfg;
    saved_idx_ = sd_->brand_idx;
    memcpy(saved_model_, sd_->model_name, sizeof saved_model_);
    // Leaves JournalHas with the commands of this test alone.
    SIM_JournalForget();
  }
  void TearDown() override {
    *pCfg = saved_;
    sd_->brand_idx = saved_idx_;
    memcpy(sd_->model_name, saved_model_, sizeof saved_model_);
  }
  void PidFile(const std::string& text) {
    ASSERT_TRUE(testutil::WriteFile(root_ / "var/run/upnpd.pid", text));
  }
  bool JournalHas(const std::string& s) {
    for (const std::string& l : SIM_JournalLines())
      if (l.find(s) != std::string::npos) return true;
    return false;
  }

  testutil::TempRoot root_;
  testutil::TempDir bin_;
  StateDesc* sd_ = nullptr;
  tDVRConfig saved_{};
  uint32_t saved_idx_ = 0;
  char saved_model_[sizeof(StateDesc::model_name)] = {};
};

TEST_F(Upnp, AnnouncementFileNamesTheUnitAndTheDaemonStarts) {
  const std::string why = testutil::EnterTestNetns();
  if (!why.empty()) GTEST_SKIP() << why;
  // A veth pair supplies an eth0 with a known MAC and address; both reappear in the expected file,
  // the MAC as uuid and serial, the address as listening_ip and in the URL.
  ASSERT_TRUE(testutil::Sh("ip link add eth0 type veth peer name eth0p && ip link set eth0 address 02:1a:2b:3c:4d:5e && "
                           "ip addr add 10.1.2.3/24 dev eth0 && ip link set eth0 up"));
  uint32_t mac[6] = {};
  ASSERT_EQ(get_mac(mac), 0);
  EXPECT_EQ(mac[0], 0x02u);
  EXPECT_EQ(mac[5], 0x5Eu);

  // The port that ends presentation_url comes from this big-endian word.
  wr_be16(pCfg->raw, kCfgWord2188, 8080);
  snprintf(sd_->model_name, sizeof sd_->model_name, "%s", "HX-16");
  sd_->brand_idx = 0;
  const BrandDesc* b = DVR_GetBrandDesc(0);
  const std::string name = b->name, web = b->web;
  ASSERT_EQ(UPnP_broadcast(sd_), 0);
  const std::vector<std::string> want = {
      "ext_ifname=eth0",
      "listening_ip=10.1.2.3",
      "port=5555",
      "presentation_url=http://10.1.2.3:8080",
      "uuid=UPnP-BasicDevice-021a2b3c4d5e",
      "serial=021a2b3c4d5e",
      "model_number=HX-16",
      "friendly_name=" + name + " HX-16 - 10.1.2.3",
      "manufacturer=" + name,
      "manufacturer_url=" + web,
      "model_name=HX-16",
      "model_description=" + name,
      "model_url=" + web,
  };
  // Comparing whole vectors also checks the order of the lines and that there are no others.
  EXPECT_EQ(Lines(testutil::ReadFile(root_ / "upnpd.conf")), want);
  EXPECT_TRUE(JournalHas("run /usr/sbin/upnpd -f /upnpd.conf"));
}

TEST_F(Upnp, BroadcastWithoutItsFileFails) {
  // A folder in the file's place cannot be opened for writing.
  std::filesystem::create_directories(root_ / "upnpd.conf");
  testing::internal::CaptureStdout();
  EXPECT_EQ(UPnP_broadcast(sd_), -1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("UPnP config file open fail!!!"), std::string::npos);
  EXPECT_FALSE(JournalHas("upnpd"));
}

TEST_F(Upnp, StopEndsTheDaemonOfThePidFile) {
  Child daemon(bin_, "upnpd");
  ASSERT_EQ(daemon.Comm(), "upnpd");
  PidFile(std::to_string(daemon.pid()) + "\n");
  EXPECT_EQ(UPnP_broadcast_stop(), 0);
  // Only an end by SIGTERM counts, so sleep running out by itself would not pass.
  EXPECT_TRUE(daemon.EndedByTerm(10000));
}

TEST_F(Upnp, StopSignalsNothingButTheDaemon) {
  Child other(bin_, "sleep");
  // This child exits at once and is reaped, which leaves a number that no longer belongs to it.
  pid_t stale = fork();
  if (stale == 0) _exit(0);
  waitpid(stale, nullptr, 0);
  // Passed to kill, 0 would reach the test's own process group, -1 every process it may signal and
  // 1 the init process. Then come an ended process, a live one with another name, and text without
  // a number.
  const std::string cases[] = {"0", "-1", "1", std::to_string(stale), std::to_string(other.pid()), "upnpd"};
  for (const std::string& c : cases) {
    SCOPED_TRACE(c);
    PidFile(c);
    // The file exists, so the stop returns 0 even though it signals nothing; -1 is for a missing
    // file.
    EXPECT_EQ(UPnP_broadcast_stop(), 0);
    EXPECT_TRUE(other.Alive());
    EXPECT_FALSE(JournalHas("kill"));
  }
}

TEST_F(Upnp, StopWithoutPidFileSaysSo) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(UPnP_broadcast_stop(), -1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("upnpd.pid not exist!!"), std::string::npos);
}

TEST_F(Upnp, TheCoreReachesTheAnnouncerOnceInstalled) {
  // Emptied first, so the pointers checked below can only come from MENU_InstallOps.
  CORE_ResetMenuOps();
  MENU_InstallOps();
  EXPECT_EQ(CORE_MenuOps()->UPnP_broadcast, &UPnP_broadcast);
  EXPECT_EQ(CORE_MenuOps()->UPnP_broadcast_stop, &UPnP_broadcast_stop);
  CORE_ResetMenuOps();
}

}  // namespace
