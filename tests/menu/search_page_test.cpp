// The "Search" page over a small store: the time items, playing a time,
// the event list and its pages, and the preview of an event.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "board/main_up_ops.h"
#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_layout.h"
#include "core/data_lifetime.h"
#include "core/playback.h"
#include "menu/callback_search.h"
#include "menu/menu_install.h"
#include "menu/menu_records.h"
#include "menu/page_ops.h"
#include "ui/opt_index.h"
#include "sim/sim_disks.h"
#include "store/mount_table.h"
#include "store/store_builder.h"
#include "ui/live_ops.h"
#include "ui/menu_draw.h"
#include "ui/menu_tree.h"
#include "ui/osd_fixture.h"
#include "ui/play_keys.h"
#include "ui/state_table.h"

namespace {

// The clock is faked to this second in SetUp, so expected times can be worked out from it as plain
// constants.
constexpr int32_t kNow = 1700000000;
constexpr int kZoneIdx = 27;  // one hour east
constexpr int32_t kTz = 3600;
// This is 2000-01-01 00:00:00 UTC. The empty page shows it as it is, with no zone offset added,
// unlike the time of a real recording.
constexpr int32_t kNoRecord = 946684800;

// One playback command as the stub in SetUp saw it. The event is copied by value, so it can be
// checked after the caller's buffer has changed; without an event it stays zeroed and has_event is
// false.
struct PbCall {
  int cmd, value;
  bool has_event;
  ent_list_row event;
};

// Each test builds the real menu tree over a small store, sends events to its items through Call,
// and reads the result from the item values, the monitor's states and two logs. Playback and event
// recording are replaced by stubs that fill those logs. Items hold local time while the store and
// the playback command use store time, so expectations on items add kTz and those on commands do
// not.
class search_page : public osdtest::OsdFixture {
 protected:
  void SetUp() override {
    OsdFixture::SetUp();
    CLK_FakeEnable({kNow, 0});
    CLK_FakeAutoAdvance(true);
    // Taken before the next two lines overwrite them, so that TearDown can put both back.
    saved_ = {sd_->total_chnr, sd_->brand_id};
    sd_->total_chnr = 4;
    sd_->brand_id = 0;
    pCfg->raw[kCfgTimeZoneIndex] = kZoneIdx;
    wr_be16(pCfg->raw, kCfgLifetime, 0);
    // The index is global. It is emptied before InitOptArray fills it from the new tree, so an id
    // missing from this tree gives null and not a pointer left by an earlier one.
    for (OptDesc*& o : OptArray) o = nullptr;
    tree_ = MENU_BuildTree();
    InitOptArray(tree_);
    MENU_InstallOps();
    // These logs and the start result are static and outlive a test, so each test has to begin by
    // clearing them.
    calls().clear();
    event_rec().clear();
    start_result() = 0;
    // The command is logged before the result is chosen, so a refused start still shows up in
    // LastStart. Only the start command returns start_result(); the others succeed with 0.
    MENU_PlayOps()->Playback_IssueCommand = [](const char*, int cmd, int, int value, const int* ev, int) {
      PbCall c{cmd, value, ev != nullptr, {}};
      if (ev) memcpy(&c.event, ev, sizeof c.event);
      calls().push_back(c);
      return cmd == kPbCmdStart ? start_result() : 0;
    };
    MAIN_UpOps()->EventRecEnable = [](uint32_t on) { event_rec().push_back(static_cast<int>(on)); };
    UI_LiveOps()->platform_split_disp = [](StateDesc*, int) { return 0; };
    MonDesc& m = sd_->mon[0];
    // Monitor 0 is set up as if the menu had been opened from live view, with the cursor on the
    // search item.
    m.prev_state = &StateFunc_Live;
    m.cur_state = &StateFunc_Menu;
    m.cur_node = Rec(kOptSearch);
  }
  void TearDown() override {
    store_.FreeList();
    MT_SetTable(nullptr, 0);
    SIM_DisksClear();
    FreeMenu(tree_);
    // The entries pointed into the tree that was just freed, so they must not stay.
    for (OptDesc*& o : OptArray) o = nullptr;
    MENU_ResetPlayOps();
    MAIN_ResetUpOps();
    UI_ResetLiveOps();
    UI_ResetStateRoutineOps();
    sd_->total_chnr = saved_.ch;
    sd_->brand_id = saved_.brand;
    for (MonDesc& m : sd_->mon) m.cur_state = m.prev_state = nullptr;
    CLK_FakeDisable();
    OsdFixture::TearDown();
  }

  // A static local reached through a function lets the stub, which captures nothing, write to the
  // same log that the tests read.
  static std::vector<PbCall>& calls() {
    static std::vector<PbCall> c;
    return c;
  }
  static std::vector<int>& event_rec() {
    static std::vector<int> e;
    return e;
  }
  // It returns a reference, so a test changes the outcome by assignment: start_result() = -1 makes
  // the next starts fail.
  static int& start_result() {
    static int r = 0;
    return r;
  }
  // Searches from the newest call back and gives null if nothing was started. The pointer goes
  // into the log itself, so it is good only until the next command or clear().
  static const PbCall* LastStart() {
    for (auto it = calls().rbegin(); it != calls().rend(); ++it)
      if (it->cmd == kPbCmdStart) return &*it;
    return nullptr;
  }

  OptDesc* Rec(int id) { return MENU_Rec(id); }
  int32_t Value(int id) { return Rec(id)->v.arg_vec[0]; }
  // The value is written to the item only when set is true. The default 0 therefore does not wipe
  // what the item holds, and the handler sees the new value because it is stored before the call.
  int32_t Call(int id, int event, int32_t value = 0, bool set = false) {
    if (set) Rec(id)->v.arg_vec[0] = value;
    return OptCall(Rec(id), 0, event, sd_, 0);
  }

  // Normal recordings on /ext_000 from t0 to t1 (store time), one frame a second.
  void Record(int32_t t0, int32_t t1) {
    // The list is built after both files are added, so that it covers the two of them. The first
    // file gives the start of the recordings and the second their end.
    storetest::Store& s = store_;
    s.AddFile(0, 1, storetest::Frames(t0, 1));
    s.AddFile(0, 2, storetest::Frames(t1, 1));
    s.BuildList();
  }
  // count events on /ext_000, one a minute from t0, channels cycling over 4.
  void Events(int32_t t0, int count) {
    // Event i gets number i, so a row can be traced back to it: event 129 lies at t0 + 7740 on
    // channel 129 % 4 = 1, which the list shows as 2.
    for (int i = 0; i < count; ++i) {
      ent_local_db_struct e{};
      e.event_time = static_cast<uint32_t>(t0 + 60 * i);
      e.channel = static_cast<uint32_t>(i % 4);
      e.event_no = static_cast<uint64_t>(i);
      e.event_mask = 1;
      store_.AddEvent(0, static_cast<uint64_t>(i), storetest::Frames(t0 + 60 * i, 1), e);
    }
  }

  storetest::Store store_;
  OptDesc* tree_ = nullptr;
  struct {
    int8_t ch;
    uint32_t brand;
  } saved_{};
};

TEST_F(search_page, TimeItemsFollowTheStore) {
  // No recordings: both ends show 2000-01-01.
  Call(kOptSearch, kOptEvEnter);
  EXPECT_EQ(Value(kOptSearchFrom), kNoRecord);
  EXPECT_EQ(Value(kOptSearchEnd), kNoRecord);

  // Both are store times. The items are expected 3600 s later, since the page shows local time.
  const int32_t first = kNow - 3600, last = kNow - 600;
  Record(first, last);
  // A remembered time past the last recording plays 5 s before its end.
  Call(kOptCalendarSelect, kOptEvApply, last + kTz + 1000, true);
  // Applying the item only remembers the time; entering the page again is what pulls it into the
  // recorded span. Here last + 1000 becomes last - 5, which leaves a little to play.
  Call(kOptSearch, kOptEvEnter);
  EXPECT_EQ(Value(kOptSearchFrom), first + kTz);
  EXPECT_EQ(Value(kOptSearchEnd), last + kTz);
  EXPECT_EQ(Value(kOptCalendarSelect), last + kTz - 5);
  // One before the first recording starts at it.
  Call(kOptCalendarSelect, kOptEvApply, first + kTz - 1000, true);
  Call(kOptSearch, kOptEvEnter);
  // The lower end needs no margin, so a time 1000 s too early becomes exactly the first
  // recording's.
  EXPECT_EQ(Value(kOptCalendarSelect), first + kTz);
}

TEST_F(search_page, PlayingATime) {
  // The recordings start two days back, so a lifetime of one day begins after the first of them,
  // and with it the second case has to move the start forward.
  const int32_t first = kNow - 2 * 86400, last = kNow - 600;
  Record(first, last);
  Call(kOptSearch, kOptEvEnter);
  struct Case {
    const char* what;
    int id;
    int lifetime_days;
    int32_t expect;  // 0: the lifetime start + 5
  } cases[] = {
      {"From, no lifetime", kOptSearchFrom, 0, first},
      {"From, lifetime start after the first recording", kOptSearchFrom, 1, 0},
      {"End", kOptSearchEnd, 1, last},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    wr_be16(pCfg->raw, kCfgLifetime, static_cast<uint16_t>(c.lifetime_days));
    MonDesc& m = sd_->mon[0];
    // The case before leaves the monitor in playback with no current node, so the menu state is
    // put back on every round.
    m.cur_state = &StateFunc_Menu;
    m.cur_node = Rec(kOptSearch);
    calls().clear();
    ASSERT_EQ(Call(c.id, kOptEvApply), 1);
    // The lifetime start depends on the clock, so it is asked for here and not written into the
    // table. A start 5 s later keeps playback inside the permitted span.
    const int32_t want = c.expect ? c.expect : static_cast<int32_t>(DVR_GetDataLifetimeStart()) + 5;
    ASSERT_NE(LastStart(), nullptr);
    // The item holds first + 3600 but the command must carry first: the handler takes the zone
    // offset off.
    EXPECT_EQ(LastStart()->value, want);
    // Stopped first, then started.
    EXPECT_EQ(calls().front().cmd, kPbCmdStopReset);
    EXPECT_EQ(m.cur_state.load(), &StateFunc_Playback);
    EXPECT_EQ(m.prev_state.load(), &StateFunc_Menu);
    EXPECT_EQ(m.cur_node, nullptr);
  }
  // "Begin Playback" plays " Select:" less the zone offset; a refused start
  // leaves the monitor on the page.
  MonDesc& m = sd_->mon[0];
  wr_be16(pCfg->raw, kCfgLifetime, 0);
  m.cur_state = &StateFunc_Menu;
  m.cur_node = Rec(kOptBeginPlayback);
  // A time set by hand, 77 s into the recordings and in local time, so a missing or doubled zone
  // offset would show in the value played.
  Rec(kOptCalendarSelect)->v.arg_vec[0] = first + kTz + 77;
  start_result() = -1;
  EXPECT_EQ(Call(kOptBeginPlayback, kOptEvEnter), 2);
  EXPECT_EQ(LastStart()->value, first + 77);
  EXPECT_EQ(m.cur_state.load(), &StateFunc_Menu);
  // After the refusal the cursor has moved from the button to the page's own node.
  EXPECT_EQ(m.cur_node, Rec(kOptSearch));
}

// 32 is the edge for a 32-bit mask: shifting a 32-bit one by the full channel count is undefined
// in C++, so a mask built that way could lose every channel. Each of the 32 marks must load as
// set.
TEST_F(search_page, ChannelMaskOf32Channels) {
  sd_->total_chnr = 32;
  Call(kOptSearchChannels, kOptEvLoad);
  EXPECT_EQ(Rec(kOptSearchChannels)->v.count, 32);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(Rec(kOptSearchChannels)->v.arg_vec[i], 1);
}

// The scale is not one speed per position: the 15 positions below the centre cover just the speeds
// -6 to -1.
TEST_F(search_page, ShuttleCentreIsSpeedZero) {
  EXPECT_EQ(UI_ShuttleSpeed(15), 0);
  EXPECT_EQ(UI_ShuttleSpeed(0), -6);
  EXPECT_EQ(UI_ShuttleSpeed(14), -1);
}

TEST_F(search_page, EventListPagesAndPreview) {
  const int32_t first = kNow - 86400;
  Record(first, kNow - 60);
  // 130 events are one full page of 120 and a second page of 10, which tests both a full and a
  // partly filled page.
  Events(first + 100, 130);
  sd_->total_chnr = 4;
  // Loading marks the channels as chosen, which the search needs before the list is entered.
  Call(kOptSearchChannels, kOptEvLoad);
  MonDesc& m = sd_->mon[0];
  m.cur_node = Rec(kOptEventList);
  Call(kOptEventList, kOptEvEnter);
  ListDesc* l = MENU_SearchEventList();
  ASSERT_EQ(sd_->curr_list, l);
  ASSERT_EQ(l->count, 120);
  EXPECT_EQ(l->page_pos, 1);
  EXPECT_NE(l->paged, 0);
  // Entering the list switches event recording off, once.
  EXPECT_EQ(event_rec(), std::vector<int>{0});
  // Newest first, local times, channels from 1.
  EXPECT_EQ(l->items[0].value[0], first + 100 + 60 * 129 + kTz);
  EXPECT_EQ(l->items[0].value[1], 129 % 4 + 1);
  // The last row of the page is event 10, so events 9 down to 0 are left for the next one.
  EXPECT_EQ(l->items[119].value[0], first + 100 + 60 * 10 + kTz);
  // The next page holds the 10 oldest and is the last.
  l->page_req = 1;
  // page_req is read by this event: 1 asks for the older page and 0 for the newer one.
  Call(kOptEventList, kOptEvListPage);
  ASSERT_EQ(l->count, 10);
  EXPECT_EQ(l->page_pos, 2);
  EXPECT_EQ(l->items[0].value[0], first + 100 + 60 * 9 + kTz);
  EXPECT_EQ(l->items[9].value[0], first + 100 + kTz);
  // And back again.
  l->page_req = 0;
  Call(kOptEventList, kOptEvListPage);
  ASSERT_EQ(l->count, 120);
  EXPECT_EQ(l->items[0].value[0], first + 100 + 60 * 129 + kTz);

  // Playing row 3 shows the preview; ESC puts the layout back and returns
  // to the list.
  for (int i = 0; i < 4; ++i) m.ch_order[i] = static_cast<uint8_t>(i);
  m.layout_cnt = 1;
  m.win_cnt[0] = 1;
  m.sp_mode_idx = 0;
  m.ch_list[0] = &m.ch_order[0];
  uint8_t* ch0 = m.ch_list[0];
  m.prev_state = &StateFunc_Menu;
  m.cur_state = &StateFunc_ListMenu;
  l->sel = 3;
  // The third value of a row is its index in the table of found events, which ties the row on
  // screen to its full record.
  const int index = l->items[3].value[2];
  // A copy, so the later checks compare with the event as it was when the row was chosen.
  const ent_list_row ev = MENU_SearchEvents()[index];
  calls().clear();
  event_rec().clear();
  EXPECT_EQ(Call(kOptEventList, kOptEvListConfirm), 99);
  ASSERT_NE(LastStart(), nullptr);
  EXPECT_TRUE(LastStart()->has_event);
  EXPECT_EQ(LastStart()->event.event_no, ev.event_no);
  EXPECT_EQ(m.cur_state.load(), &StateFunc_Preview);
  EXPECT_EQ(m.prev_state.load(), &StateFunc_ListMenu);
  EXPECT_EQ(event_rec(), std::vector<int>{1});
  EXPECT_EQ(MENU_SearchHit()->time, ev.event_time);
  // Row 3 is event 126 on channel 126 % 4 = 2, so the window must have moved away from channel 0,
  // which it showed before.
  EXPECT_EQ(UI_FirstLayoutCh(m), static_cast<int>(ev.channel));

  const Keymap idle = RELEASE_KEYMAP;
  Keymap esc = idle;
  // Keys are active low: a released key is a set bit, and clearing the bit presses it. The idle
  // map passed as the second argument makes this a new press.
  esc.w0 &= ~kKeyEsc;
  EXPECT_EQ(Routine_Preview(KM_ToU64(esc), KM_ToU64(idle), 0, sd_), kStateRedrawAll);
  EXPECT_EQ(m.cur_state.load(), &StateFunc_ListMenu);
  EXPECT_EQ(m.prev_state.load(), &StateFunc_Preview);
  // The pointer itself is compared, so restoring an equal channel number somewhere else would not
  // pass.
  EXPECT_EQ(m.ch_list[0], ch0);
  EXPECT_EQ(m.cur_node, Rec(kOptEventList));

  // PB from the preview plays from 3 s before the event.
  m.cur_state = &StateFunc_Preview;
  Keymap pbk = idle;
  pbk.w0 &= ~kKeyPb;
  calls().clear();
  EXPECT_EQ(Routine_Preview(KM_ToU64(pbk), KM_ToU64(idle), 0, sd_), kStateRedrawAll);
  // The event time is store time and goes to the command without a zone offset.
  EXPECT_EQ(LastStart()->value, ev.event_time - 3);
  EXPECT_EQ(m.cur_state.load(), &StateFunc_Playback);

  // Leaving the list enables event recording again, played or not.
  event_rec().clear();
  Call(kOptEventList, kOptEvLeave);
  // The log was cleared just before, so this 1 comes from leaving and not from the earlier
  // preview.
  EXPECT_EQ(event_rec(), std::vector<int>{1});
}

TEST_F(search_page, DeletedEventShowsANotice) {
  Record(kNow - 3600, kNow - 60);
  Events(kNow - 3000, 3);
  Call(kOptSearchChannels, kOptEvLoad);
  Call(kOptEventList, kOptEvEnter);
  ASSERT_EQ(MENU_SearchEventList()->count, 3);
  MonDesc& m = sd_->mon[0];
  m.cur_state = &StateFunc_ListMenu;
  // A failing start is how playback reports here that the event can no longer be played.
  start_result() = -1;
  // The result is 99, the same as for a preview that works, so only the monitor's state tells the
  // two apart.
  EXPECT_EQ(Call(kOptEventList, kOptEvListConfirm), 99);
  EXPECT_EQ(m.cur_state.load(), &StateFunc_AnyKeyReturn);
  // The notice remembers the list as the previous state, which gives any key a place to return to.
  EXPECT_EQ(m.prev_state.load(), &StateFunc_ListMenu);
}

}  // namespace
