// The vehicle power-down watcher over the root's "/var/Mobile": signal
// files are read and removed, the fewest seconds are kept for the thread's
// life, and the folder is announced once.
#include "net/mobile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <mutex>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

// Held by both callbacks on the watcher's thread and by Left() and Present() on the test's thread,
// so neither side sees the vector while it grows.
std::mutex g_mob_mu;
int g_present = 0;
std::vector<int> g_left;

// The counters live outside the fixture because the callbacks are plain function pointers and
// cannot capture it. SetUp therefore has to clear what the previous test left.
class mobile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::lock_guard<std::mutex> lk(g_mob_mu);
    g_present = 0;
    g_left.clear();
  }
  // Runs before root_ is destroyed, so the watcher is stopped while its folder still exists. Some
  // tests have already called Mobile_Destroy themselves, which makes this a second call.
  void TearDown() override { Mobile_Destroy(); }
  void Start() {
    // Static, so the table outlives Start() whether the module copies it or keeps the pointer.
    static const tMobileCallbacks kCb = {[] {
                                           std::lock_guard<std::mutex> lk(g_mob_mu);
                                           ++g_present;
                                         },
                                         [](int s) {
                                           std::lock_guard<std::mutex> lk(g_mob_mu);
                                           g_left.push_back(s);
                                           return 0;
                                         }};
    ASSERT_EQ(Mobile_Create(&kCb), 0);
  }
  std::string Folder() const { return root_.path() + "/var/Mobile"; }
  void MakeFolder() { ASSERT_EQ(mkdir(Folder().c_str(), 0755), 0); }
  void Drop(const std::string& name) { ASSERT_TRUE(testutil::WriteFile(Folder() + "/" + name, "")); }
  bool Gone(const std::string& name) const { return access((Folder() + "/" + name).c_str(), F_OK) != 0; }
  // Returns a copy taken under the lock, so callers can loop over it while the watcher keeps
  // adding.
  static std::vector<int> Left() {
    std::lock_guard<std::mutex> lk(g_mob_mu);
    return g_left;
  }
  static int Present() {
    std::lock_guard<std::mutex> lk(g_mob_mu);
    return g_present;
  }
  testutil::TempRoot root_;
};

// Both files exist before the start, so even the first call must carry min(300, 180) = 180. The
// later 200 is removed like the others but must not raise the value.
TEST_F(mobile, FewestSecondsKeptForTheThreadsLife) {
  MakeFolder();
  Drop("Shutdown_300");
  Drop("Shutdown_180");
  Drop("notes");
  Start();
  ASSERT_TRUE(testutil::WaitUntil([&] { return !Left().empty(); }));
  EXPECT_TRUE(Gone("Shutdown_300") && Gone("Shutdown_180"));
  EXPECT_FALSE(Gone("notes"));
  Drop("Shutdown_200");
  ASSERT_TRUE(testutil::WaitUntil([&] { return Gone("Shutdown_200"); }));
  // Counted after Shutdown_200 is gone: one more call then shows that the callback repeats with no
  // new file to read.
  const size_t calls = Left().size();
  ASSERT_TRUE(testutil::WaitUntil([&] { return Left().size() > calls; })) << "called on every pass";
  for (int s : Left()) EXPECT_EQ(s, 180);
  EXPECT_EQ(Present(), 1);
}

TEST_F(mobile, ZeroAloneCallsNothing) {
  MakeFolder();
  Drop("Shutdown_0");
  Start();
  ASSERT_TRUE(testutil::WaitUntil([&] { return Gone("Shutdown_0"); }));
  EXPECT_EQ(Mobile_Destroy(), 0);  // the pass that read it has ended
  EXPECT_TRUE(Left().empty());
  EXPECT_EQ(Present(), 1);
}

// Shutdown_0 serves as a probe here: it makes no power-down call, and its removal proves that the
// watcher went through the folder after announcing it.
TEST_F(mobile, FolderMadeAfterStartIsAnnouncedOnce) {
  Start();
  MakeFolder();
  ASSERT_TRUE(testutil::WaitUntil([&] { return Present() == 1; }));
  Drop("Shutdown_0");  // a later pass
  ASSERT_TRUE(testutil::WaitUntil([&] { return Gone("Shutdown_0"); }));
  EXPECT_EQ(Mobile_Destroy(), 0);
  EXPECT_EQ(Present(), 1);
}

// The prefix must match exactly, with its case and underscore. The number may be missing (0),
// negative or followed by text (12abc gives 12), and one outside 32 bits is held at the nearest
// limit, so 99999999999 becomes 2147483647.
TEST(mobile_names, SignalFileNames) {
  struct Case {
    const char* name;
    bool is_signal;
    int32_t secs;
  } cases[] = {
      {"Shutdown_180", true, 180},       {"Shutdown_0", true, 0},
      {"Shutdown_", true, 0},            {"Shutdown_12abc", true, 12},
      {"Shutdown_-5", true, -5},         {"Shutdown_99999999999", true, INT32_MAX},
      {"Shutdown_-99999999999", true, INT32_MIN},
      {"shutdown_5", false, 0},          {"Shutdown5", false, 0},
      {"lost+found", false, 0},          {nullptr, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "null");
    int32_t secs = 0;
    ASSERT_EQ(Mobile_ShutdownSeconds(c.name, &secs), c.is_signal);
    // For other names the test leaves open what secs holds.
    if (c.is_signal) {
      EXPECT_EQ(secs, c.secs);
    }
  }
}

}  // namespace

// The power-down callback runs the unit's exit on the watcher's thread and
// never returns: the exit's own destroy of the watcher must not wait for it.
std::atomic<bool> g_mob_in_exit{false};
// Has static lifetime because the watcher's thread may still be polling it after the test body has
// returned.
std::atomic<bool> g_mob_release{false};

TEST(mobile_exit, DestroyFromTheExitTheWatcherBeganReturns) {
  testutil::TempRoot root;
  ASSERT_EQ(mkdir((root.path() + "/var/Mobile").c_str(), 0755), 0);
  ASSERT_TRUE(testutil::WriteFile(root.path() + "/var/Mobile/Shutdown_100", ""));
  // The folder announcement is null here, and the watcher must still reach the power-down call.
  static const tMobileCallbacks kCb = {nullptr, [](int) {
                                         g_mob_in_exit = true;
                                         while (!g_mob_release.load()) usleep(1000);
                                         return 0;
                                       }};
  ASSERT_EQ(Mobile_Create(&kCb), 0);
  // Destroy has to be called while the thread is inside the callback; any earlier and it would
  // test an ordinary stop.
  ASSERT_TRUE(testutil::WaitUntil([] { return g_mob_in_exit.load(); }));
  // Waiting for the thread here would deadlock: the callback loops until g_mob_release is set, and
  // that happens after this call.
  testutil::MustReturn([] { Mobile_Destroy(); }, "Mobile_Destroy");
  g_mob_release = true;  // the detached thread then leaves on its own
}
