// The progress thread on the pinned clock: the 800-ms line of an unknown
// type, one redraw per percentage change, the clear-up after the job, and
// a job announced while the thread clears up the previous one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <cstdio>
#include <string>
#include <thread>

#include "clock_step.h"
#include "common/clock.h"
#include "disk/format_progress.h"
#include "osd_fixture.h"
#include "ui/cmd_thread.h"

namespace {

// Stdout into a file the test reads while the thread writes.
class StdoutFile {
 public:
  explicit StdoutFile(const std::string& path) : path_(path) {
    fflush(stdout);
    saved_ = dup(1);
    FILE* f = freopen(path.c_str(), "w", stdout);
    (void)f;
    setvbuf(stdout, nullptr, _IONBF, 0);
  }
  ~StdoutFile() {
    fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
  }
  std::string Text() const { return testutil::ReadFile(path_); }
  int Count(const std::string& what) const {
    const std::string t = Text();
    int n = 0;
    for (size_t p = t.find(what); p != std::string::npos; p = t.find(what, p + 1)) ++n;
    return n;
  }

 private:
  std::string path_;
  int saved_ = -1;
};

class progress : public osdtest::OsdFixture {
 protected:
  void SetUp() override {
    OsdFixture::SetUp();
    CLK_FakeEnable({1'700'000'000, 0});
    ProgressReset();
    sd_->proc_disk = 0;
    out_ = std::make_unique<StdoutFile>(root_ / "out.txt");
    th_ = std::thread([] { ProgressThread(nullptr); });
    ASSERT_TRUE(testutil::WaitUntil([&] { return out_->Count("Wait for signal") >= 1; }));
  }
  void TearDown() override {
    CLK_FakeAutoAdvance(true);  // a thread left in a sleep finishes it
    ProgressStop();
    th_.join();
    out_.reset();
    ProgressReset();
    CLK_FakeAutoAdvance(false);
    CLK_FakeDisable();
    sd_->proc_disk = 0;
    OsdFixture::TearDown();
  }
  // One more timed wait begun, then the clock moves by ms.
  void Step(int64_t ms) {
    const uint64_t begun = CLK_FakeWaitsBegun();
    ASSERT_TRUE(testutil::WaitUntil([&] { return CLK_FakeWaitsBegun() > begun || CLK_FakeWaiters() > 0; }));
    CLK_FakeAdvance(ms * 1'000'000);
  }
  // Moves the clock in small steps until pred holds.
  bool AdvanceUntil(const std::function<bool()>& pred) {
    return testutil::StepClockUntil(pred, 5'000'000);
  }
  std::string Screen() {
    std::string s;
    for (const std::string& r : Rows(0)) s += r + "\n";
    return s;
  }
  std::unique_ptr<StdoutFile> out_;
  std::thread th_;
};

TEST_F(progress, UnknownTypeLogsEvery800Ms) {
  SetProgressBar(2, "job", 0);
  ASSERT_TRUE(testutil::WaitUntil([&] { return out_->Count("(MainId, Type, Status)") == 1; }));
  for (int i = 2; i <= 4; ++i) {
    Step(799);
    EXPECT_EQ(out_->Count("(MainId, Type, Status)"), i - 1) << "not before 800 ms";
    CLK_FakeAdvance(1'000'000);
    ASSERT_TRUE(testutil::WaitUntil([&] { return out_->Count("(MainId, Type, Status)") == i; })) << out_->Text();
  }
  EXPECT_EQ(sd_->proc_disk.load(), 2);
  UnsetProgressBar();
}

TEST_F(progress, SteadyFormatPercentageDrawsOnce) {
  set_format_progress(37);
  SetProgressBar(kProgressFormat, "/dev/sda", 0);
  ASSERT_TRUE(AdvanceUntil([&] { return out_->Count("Formatting  37") == 1; }));
  for (int i = 0; i < 6; ++i) Step(250);
  EXPECT_EQ(out_->Count("Formatting  37"), 1);
  EXPECT_NE(Screen().find("37%"), std::string::npos) << Screen();
  set_format_progress(38);
  ASSERT_TRUE(AdvanceUntil([&] { return out_->Count("Formatting  38") == 1; }));
  // The line is printed just before the value is published.
  EXPECT_TRUE(testutil::WaitUntil([] { return GetProgressRec().percent == 38; })) << GetProgressRec().percent;
  UnsetProgressBar();
}

TEST_F(progress, UnsetClearsTheBoxAndTheDiskWord) {
  set_format_progress(50);
  SetProgressBar(kProgressFormat, "/dev/sda", 0);
  ASSERT_TRUE(AdvanceUntil([&] { return out_->Count("Formatting  50") == 1; }));
  ASSERT_TRUE(testutil::WaitUntil([&] { return CLK_FakeWaiters() > 0; }));
  UnsetProgressBar();
  // No clock step: the thread leaves its 250-ms wait on the signal.
  ASSERT_TRUE(testutil::WaitUntil([&] { return sd_->proc_disk.load() == 0; }));
  EXPECT_EQ(Screen().find("50%"), std::string::npos) << Screen();
  EXPECT_EQ(GetProgressBar(), 0);
}

TEST_F(progress, JobAnnouncedDuringTheClearUpIsShown) {
  SetProgressBar(2, "first", 0);
  ASSERT_TRUE(testutil::WaitUntil([&] { return out_->Count("(MainId, Type, Status)") == 1; }));
  UnsetProgressBar();
  SetProgressBar(2, "second", 0);
  // Whether the thread saw the gap or not, the second job runs.
  Step(800);
  ASSERT_TRUE(testutil::WaitUntil([&] { return out_->Count("(MainId, Type, Status)") >= 2; })) << out_->Text();
  EXPECT_EQ(GetProgressBar(), 2);
  EXPECT_STREQ(GetProgressRec().text, "second");
  UnsetProgressBar();
  ASSERT_TRUE(testutil::WaitUntil([&] { return sd_->proc_disk.load() == 0; }));
}

}  // namespace
