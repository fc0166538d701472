// The quick-export prompts and the event-log viewer against a scripted
// export module; the export's one-second polls run on the pinned clock.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/clock.h"
#include "common/system_log.h"
#include "play_fixture.h"

namespace {

using playtest::Keys;

// Runs the export confirmation, the retry prompt and the event-log viewer, with the fixture's
// fields as the script: stages feeds the polls, last_result and request_result set outcomes, and
// mode, point_a and point_b hold the marks. The poll lambda saves the screen in seen, then takes
// the next stage; an empty list answers 0, which ends the export. export_prompt_log builds on this
// with a fresh system log and reads the drawn boxes from sent_.
class export_prompt : public playtest::PlayFixture {
 protected:
  void SetUp() override {
    PlayFixture::SetUp();
    CLK_FakeEnable({1700000000, 0});
    // The whole export runs inside one Press call, so the test cannot move the pinned clock itself
    // and the clock has to advance on its own.
    CLK_FakeAutoAdvance(true);
    MonDesc& m = sd_->mon[0];
    m.cur_state = &StateFunc_Fastburn_Enter_Esc;
    // ESC at the confirmation goes back to this state.
    m.prev_state = &StateFunc_PbPause;
    // What each poll finds on screen: the box of the poll before.
    UI_ExportOps()->EXP_GetStage = [](int* percent) {
      // The ops table takes a plain function pointer, so the lambda cannot capture and reaches the
      // fixture through self.
      auto* f = static_cast<export_prompt*>(self);
      // Saved before the next stage is handed out, so seen[0] is the screen before any progress
      // box and seen[1] shows the box of the first stage.
      f->seen.push_back(f->Screen());
      if (f->stages.empty()) return 0;
      const auto [stage, pct] = f->stages.front();
      f->stages.erase(f->stages.begin());
      if (percent) *percent = pct;
      return stage;
    };
  }
  void TearDown() override {
    CLK_FakeAutoAdvance(false);
    CLK_FakeDisable();
    PlayFixture::TearDown();
  }
  // The box shown by the poll of one stage.
  std::string Progress(int stage, int percent) {
    // One stage gives two polls: the first returns it, and the second records its box and returns
    // 0.
    stages = {{stage, percent}};
    seen.clear();
    // A finished export leaves the state at StateFunc_AnyKeyReturn, so it is set again for each
    // run.
    sd_->mon[0].cur_state = &StateFunc_Fastburn_Enter_Esc;
    Press(Keys(kKeyEnter));
    // With fewer than two polls there is no box to read; the empty string makes the caller's text
    // search fail instead of reading past the end.
    return seen.size() >= 2 ? seen[1] : "";
  }
  std::vector<std::string> seen;
};

TEST_F(export_prompt, ProgressTexts) {
  // A stage at 100 percent is shown as 99%. 1048577 * 3 is 3 bytes over 3 MB and still reads 3MB,
  // so the size is not rounded up.
  struct Case {
    int stage, percent;
    uint64_t size;
    const char* text;
  } cases[] = {
      {4, 100, 0, "Video Exporting"},  {4, 100, 0, " 99%"},        {4, 50, 0, " 50%"},
      {2, 30, 0, "File Collecting"},   {3, 7, 0, "Signature"},      {1, 0, 1048576, "Estimated Size = 1MB"},
      {1, 0, 1048577 * 3, "Estimated Size = 3MB"},
  };
  for (const Case& c : cases) {
    est_size = c.size;
    const std::string box = Progress(c.stage, c.percent);
    EXPECT_NE(box.find(c.text), std::string::npos) << c.stage << " " << c.text << "\n" << box;
  }
  EXPECT_EQ(Progress(4, 100).find("100%"), std::string::npos);
}

TEST_F(export_prompt, SuccessClearsTheMarks) {
  mode = 2, point_a = point_b = true;
  stages = {{2, 10}, {4, 90}};
  EXPECT_EQ(Press(Keys(kKeyEnter)), 0);
  EXPECT_EQ(starts, 1);
  EXPECT_NE(Screen().find("Export ok!"), std::string::npos);
  EXPECT_EQ(mode, 0);
  EXPECT_FALSE(point_a || point_b);
  EXPECT_EQ(Cur(), &StateFunc_AnyKeyReturn);
}

TEST_F(export_prompt, FailureWithBothMarksKeepsA) {
  mode = 2, point_a = point_b = true;
  // No stages are scripted, so the first poll ends the export and this result decides the box.
  last_result = 1;
  Press(Keys(kKeyEnter));
  EXPECT_NE(Screen().find("Export failed!"), std::string::npos);
  EXPECT_NE(Screen().find("Please try another disc/device!"), std::string::npos);
  // The mode drops from 2 to 1 to match the single mark that is left, where a success takes it to
  // 0.
  EXPECT_EQ(mode, 1);
  EXPECT_TRUE(point_a);
  EXPECT_FALSE(point_b);
}

TEST_F(export_prompt, EscRemovesBAndGoesBackToThePause) {
  mode = 2, point_a = point_b = true;
  EXPECT_EQ(Press(Keys(kKeyEsc)), 1);
  EXPECT_EQ(mode, 1);
  EXPECT_TRUE(point_a);
  EXPECT_FALSE(point_b);
  EXPECT_EQ(Cur(), &StateFunc_PbPause);
  EXPECT_EQ(sd_->mon[0].prev_state.load(), &StateFunc_Fastburn_Enter_Esc);
  EXPECT_EQ(starts, 0);
}

TEST_F(export_prompt, RetryWithADeviceGoesToTheConfirmation) {
  MonDesc& m = sd_->mon[0];
  m.cur_state = &StateFunc_Retry_Enter_Esc;
  // A negative result keeps the retry prompt up; 0 moves on to the confirmation.
  request_result = -1;
  EXPECT_EQ(Press(Keys(kKeyEnter)), kStateBoxShown);
  EXPECT_EQ(Cur(), &StateFunc_Retry_Enter_Esc);
  request_result = 0;
  Press(Keys(kKeyEnter));
  EXPECT_EQ(Cur(), &StateFunc_Fastburn_Enter_Esc);
  // Still the pause, not the retry prompt, so ESC at the confirmation leads back to playback.
  EXPECT_EQ(m.prev_state.load(), &StateFunc_PbPause);
  EXPECT_EQ(info_shown, 1);
}

class export_prompt_log : public export_prompt {
 protected:
  void SetUp() override {
    export_prompt::SetUp();
    system_log_reset();
    tSysLogHeader st{};
    st.version = 0xD6000000u | 4000;
    system_log_init(kSysLogSlaveId, &st, 1000, 0);
    FrontEndOwns();
    // ESC starts the viewer afresh.
    Call(StateFunc_BootLog, Keys(kKeyEsc), RELEASE_KEYMAP);
    // The ESC above also leaves the viewer, so its state is put back.
    sd_->mon[0].cur_state = &StateFunc_BootLog;
    sent_.clear();
  }
  void TearDown() override {
    system_log_reset();
    export_prompt::TearDown();
  }
  void Fill(int n) {
    // The value k differs for each entry, so two pages with different entries cannot compare
    // equal.
    for (int k = 0; k < n; ++k) ASSERT_EQ(system_log_add(0x04000001, static_cast<uint32_t>(k)), 0);
  }
  // Searches backwards and skips messages whose text is "(none)"; gives an empty string when no
  // box was sent.
  std::string LastBox() const {
    for (auto it = sent_.rbegin(); it != sent_.rend(); ++it)
      if (it->text != "(none)") return it->text;
    return "";
  }
  // The page the viewer draws for key, and the page drawn from first.
  void ExpectPage(uint32_t key, int first) {
    Call(StateFunc_BootLog, Keys(key), RELEASE_KEYMAP);
    // Taken before the direct draw below, which sends a newer box and becomes the last one.
    const std::string got = LastBox();
    ShowSystemLogPage(first, 0);
    EXPECT_EQ(got, LastBox()) << "page from " << first;
  }
};

TEST_F(export_prompt_log, PagesThroughTwentyFiveEntries) {
  Fill(25);
  ExpectPage(kKeyDown, 0);
  ExpectPage(kKeyDown, 10);
  // Ten entries fit a page. The last page starts at 25 - 10 = 15 rather than 20, so it stays full;
  // UP then goes to 5, and from there stops at 0 instead of -5.
  ExpectPage(kKeyDown, 15);
  ExpectPage(kKeyUp, 5);
  ExpectPage(kKeyUp, 0);
  ExpectPage(kKeyDown, 10);
}

TEST_F(export_prompt_log, FiveEntriesAreOnePage) {
  Fill(5);
  Call(StateFunc_BootLog, Keys(kKeyDown), RELEASE_KEYMAP);
  const std::string page = LastBox();
  EXPECT_EQ(page.rfind("System Logs   001/001\n", 0), 0u) << page;
  // The title, the column header and five entries make seven lines.
  EXPECT_EQ(std::count(page.begin(), page.end(), '\n'), 7);
  const size_t sent = sent_.size();
  Call(StateFunc_BootLog, Keys(kKeyDown), RELEASE_KEYMAP);
  EXPECT_EQ(sent_.size(), sent) << "nothing below the last page";
  Call(StateFunc_BootLog, Keys(kKeyUp), RELEASE_KEYMAP);
  EXPECT_EQ(LastBox(), page);
}

TEST_F(export_prompt_log, EmptyLogShowsTheHeaderAlone) {
  Call(StateFunc_BootLog, Keys(kKeyDown), RELEASE_KEYMAP);
  EXPECT_EQ(LastBox(), "System Logs   001/001\n ID   Date   Time    Code      Value\n");
}

TEST_F(export_prompt_log, ClearOnTheTwentyFirstCallAndReleaseDoesNotReset) {
  Fill(3);
  const Keymap both = Keys(kKeyLeft | kKeyRight);
  // Calls with both keys in now and before are the ones counted: 10 here and 10 after the release
  // make 20, and the next one clears. The two calls around the release neither count nor restart
  // the count.
  for (int i = 0; i < 10; ++i) Call(StateFunc_BootLog, both, both);
  Call(StateFunc_BootLog, Keys(kKeyLeft), both);  // RIGHT let go
  Call(StateFunc_BootLog, both, Keys(kKeyLeft));
  for (int i = 0; i < 10; ++i) Call(StateFunc_BootLog, both, both);
  EXPECT_EQ(system_log_get_num(), 3);
  Call(StateFunc_BootLog, both, both);
  EXPECT_EQ(system_log_get_num(), 0);
  EXPECT_EQ(LastBox(), "Clear all system logs!!");
}

TEST_F(export_prompt_log, CopyExportsAndRetriesWithEnter) {
  log_result = 1;
  Call(StateFunc_BootLog, Keys(kKeyCopy), RELEASE_KEYMAP);
  EXPECT_NE(LastBox().find("No exportable device detected."), std::string::npos);
  EXPECT_EQ(Cur(), &StateFunc_BootLog);
  log_result = 0;
  Call(StateFunc_BootLog, Keys(kKeyEnter), RELEASE_KEYMAP);
  // The failed COPY and the ENTER that retried it both reached the export.
  EXPECT_EQ(log_exports, 2);
  EXPECT_EQ(LastBox(), "Export ok\nPress any key to return");
  EXPECT_EQ(Cur(), &StateFunc_AnyKeyReturn);
  EXPECT_EQ(sd_->mon[0].prev_state.load(), &StateFunc_Live);
  EXPECT_EQ(system_log_get_num(), 1) << "the export is logged";
}

}  // namespace
