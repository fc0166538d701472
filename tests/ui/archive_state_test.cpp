// The archive choice: ESC on release, "Video Export" as the menu's entry
// page, and the whole-store quick export.
#include <gtest/gtest.h>

#include "play_fixture.h"

namespace {

using playtest::Cmd;
using playtest::Keys;

// Builds a small menu before each test and puts monitor 0 in the archive choice with live view
// behind it. A test then feeds keys through Call and reads the resulting state, the player
// commands sent and the page opened.
class archive_state : public playtest::PlayFixture {
 protected:
  void SetUp() override {
    PlayFixture::SetUp();
    top_ = tree_.Add(nullptr, "Live (Root)");
    tree_.Add(top_, "Search");
    export_page_ = tree_.Add(top_, "Video Export");
    first_item_ = tree_.Add(export_page_, "Select Device", kOptValue);
    second_item_ = tree_.Add(export_page_, "Begin Export", kOptValue);
    // Emptying the whole table first leaves the root as its one entry, so a walk from OptArray can
    // reach just this tree.
    for (OptDesc*& o : OptArray) o = nullptr;
    OptArray[0] = top_;
    sd_->mon[0].cur_state = &StateFunc_ArchiveSelection;
    // This is the state that ESC has to return to.
    sd_->mon[0].prev_state = &StateFunc_Live;
  }
  void TearDown() override {
    // OptArray[0] still points at a node of tree_, which ends with the fixture, so the table is
    // emptied here.
    for (OptDesc*& o : OptArray) o = nullptr;
    PlayFixture::TearDown();
  }
  playtest::MiniTree tree_;
  OptDesc* top_ = nullptr;
  OptDesc* export_page_ = nullptr;
  OptDesc* first_item_ = nullptr;
  OptDesc* second_item_ = nullptr;
};

TEST_F(archive_state, EscActsOnRelease) {
  // The first map holds the keys down now, the second those of the pass before. Pressing ESC
  // therefore changes nothing and gives 0; the next pass, with the maps swapped, leaves the state.
  EXPECT_EQ(Call(StateFunc_ArchiveSelection, Keys(kKeyEsc), RELEASE_KEYMAP), 0);
  EXPECT_EQ(Cur(), &StateFunc_ArchiveSelection);
  EXPECT_EQ(Call(StateFunc_ArchiveSelection, RELEASE_KEYMAP, Keys(kKeyEsc)), 1);
  EXPECT_EQ(Cur(), &StateFunc_Live);
  EXPECT_EQ(sd_->mon[0].redraw, 3);
}

// During playback the query answers other than 7 (stopped), so the stop
// goes first; the page opens as the menu's entry page on its first
// enabled item.
TEST_F(archive_state, EnterStopsPlaybackAndOpensVideoExport) {
  // With the first item disabled, the cursor has to skip to the second one.
  first_item_->disabled = 1;
  EXPECT_EQ(Call(StateFunc_ArchiveSelection, Keys(kKeyEnter), RELEASE_KEYMAP), 1);
  EXPECT_EQ(cmds, (std::vector<Cmd>{{0, 0}, {2, 0}}));
  MonDesc& m = sd_->mon[0];
  EXPECT_EQ(m.cur_node, export_page_);
  EXPECT_EQ(m.entry_node, export_page_);
  EXPECT_EQ(export_page_->p.cursor, second_item_);
  EXPECT_EQ(Cur(), &StateFunc_Menu);
  EXPECT_EQ(m.prev_state.load(), &StateFunc_ArchiveSelection);
}

TEST_F(archive_state, EnterWithPlaybackStoppedSendsNoStop) {
  // The answer 7 to command 0 means stopped, so the query stays the sole command recorded.
  answer = [](int cmd, int) { return cmd == 0 ? 7 : 0; };
  Call(StateFunc_ArchiveSelection, Keys(kKeyEnter), RELEASE_KEYMAP);
  EXPECT_EQ(cmds, (std::vector<Cmd>{{0, 0}}));
}

TEST_F(archive_state, CopyWithoutDeviceOffersRetry) {
  // A failed request must lead to the retry box, with the archive choice kept as the state to go
  // back to.
  request_result = -1;
  EXPECT_EQ(Call(StateFunc_ArchiveSelection, Keys(kKeyCopy), RELEASE_KEYMAP), kStateBoxShown);
  EXPECT_EQ(requests, (std::vector<int>{1}));
  EXPECT_EQ(Cur(), &StateFunc_Retry_Enter_Esc);
  EXPECT_EQ(sd_->mon[0].prev_state.load(), &StateFunc_ArchiveSelection);
  EXPECT_NE(Screen().find("ENTER: Retry"), std::string::npos);
}

TEST_F(archive_state, CopyWithADeviceShowsTheRequest) {
  EXPECT_EQ(Call(StateFunc_ArchiveSelection, Keys(kKeyCopy), RELEASE_KEYMAP), kStateBoxShown);
  EXPECT_EQ(Cur(), &StateFunc_Fastburn_Enter_Esc);
  EXPECT_EQ(info_shown, 1);
}

}  // namespace
