// The "Smart Search" sub-page: its span, the level map, the area editor's
// cursor and select-all, an IP channel, and a search over frames a scripted
// reader hands out, played in the preview.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "board/main_up_ops.h"
#include "board/smart_search.h"
#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_layout.h"
#include "common/state/keymap.h"
#include "core/data_lifetime.h"
#include "core/playback.h"
#include "hal/root_path.h"
#include "menu/callback_search.h"
#include "menu/menu_install.h"
#include "menu/menu_records.h"
#include "menu/page_ops.h"
#include "ui/opt_index.h"
#include "ui/opt_index.h"
#include "menu/smart_search_page.h"
#include "sim/sim_disks.h"
#include "store/mount_table.h"
#include "store/store_builder.h"
#include "ui/ipc_command.h"
#include "ui/live_ops.h"
#include "ui/menu_draw.h"
#include "ui/menu_tree.h"
#include "ui/osd_fixture.h"
#include "ui/state_table.h"

namespace {

constexpr int32_t kSsNow = 1700000000;
constexpr int32_t kSsTz = 3600;  // zone index 27

// Frames of channel 0 whose every cell moved, at these times.
std::vector<uint32_t> g_frame_times;
// Index of the next frame to hand out. It only moves forward while the reader runs, so a test that
// searches the same frames again must set it back to 0.
size_t g_next_frame = 0;
// The time given to the last playback start; -1 means that nothing was started.
int g_started_at = -1;

int ss_build_list(uint32_t, uint32_t, const char*) { return 0; }
// Accepts only a valid descriptor, so a search that failed to open its file would stop here.
int ss_open(int fd, tSmartReadState*) { return fd >= 0 ? 0 : -1; }
// Plays the part of the recording reader: it skips frames before the asked start, returns -1 when
// none is left, and otherwise writes one small frame into the caller's buffer. That buffer must
// hold 228 bytes: 2 for the start marker, 224 for the comment segment and 2 for the end marker.
int ss_read(tSmartReadState* st, uint8_t* buf, tSmartFrame* out) {
  while (g_next_frame < g_frame_times.size() && g_frame_times[g_next_frame] < st->start) ++g_next_frame;
  if (g_next_frame >= g_frame_times.size()) return -1;
  // A JPEG frame carrying a Smart.Val block of level 15 everywhere.
  std::vector<uint8_t> f = {0xFF, 0xD8, 0xFF, 0xFE, 0, 0xDE};
  // The segment length 0x00DE is 222 and counts its own two bytes but not the marker, so marker
  // and segment take 224 bytes after the opening two.
  f.resize(2 + 224, 0);
  // The tag begins 23 bytes into the segment and is 9 long, so the cells follow directly at 32.
  memcpy(&f[2 + 23], "Smart.Val", 9);
  // One hex digit per cell, 16 columns by 12 rows; 'F' is level 15, the highest.
  for (int c = 0; c < 192; ++c) f[2 + 32 + c] = 'F';
  f.push_back(0xFF);
  f.push_back(0xD9);
  memcpy(buf, f.data(), f.size());
  *out = {g_frame_times[g_next_frame++], 0xD0, 0, 2, buf, f.size()};
  return 0;
}
void ss_close(tSmartReadState*) {}

// The tests drive the sub-page's items through Call and the area editor through Press, with
// monitor 0 laid out as a single window on channel 0. The chosen cells live in the grid of that
// channel, which the editor changes and the search reads. Recordings come either from a small
// store or from the scripted reader, and a playback start is noted in g_started_at.
class smart_search : public osdtest::OsdFixture {
 protected:
  void SetUp() override {
    OsdFixture::SetUp();
    CLK_FakeEnable({kSsNow, 0});
    CLK_FakeAutoAdvance(true);
    saved_ = {sd_->total_chnr, sd_->analog_mask};
    sd_->total_chnr = 4;
    // Bits 0 and 1 mark analog channels, and a channel without its bit counts as an IP camera.
    sd_->analog_mask = 0x3;  // channels 2 and 3 are IP cameras
    pCfg->raw[kCfgTimeZoneIndex] = 27;
    wr_be16(pCfg->raw, kCfgLifetime, 0);
    ROOT_Mkdir("/var", 0755);
    for (OptDesc*& o : OptArray) o = nullptr;
    tree_ = MENU_BuildTree();
    InitOptArray(tree_);
    MENU_InstallOps();
    MENU_PlayOps()->Playback_IssueCommand = [](const char*, int cmd, int, int value, const int*, int) {
      if (cmd == kPbCmdStart) g_started_at = value;
      return 0;
    };
    MAIN_UpOps()->EventRecEnable = [](uint32_t) {};
    UI_LiveOps()->platform_split_disp = [](StateDesc*, int) { return 0; };
    g_frame_times.clear();
    g_next_frame = 0;
    g_started_at = -1;
    // 72 bytes are the 18 words of channel 0's grid. The grid is not part of the tree, so cells
    // chosen by an earlier test would otherwise still be there.
    memset(IPC_SearchGrid(0), 0, 72);
    MonDesc& m = sd_->mon[0];
    for (int i = 0; i < 4; ++i) m.ch_order[i] = static_cast<uint8_t>(i);
    m.layout_cnt = 1;
    m.win_cnt[0] = 1;
    m.ch_list[0] = &m.ch_order[0];
    m.prev_state = &StateFunc_Menu;
    m.cur_state = &StateFunc_SearchArea;
    m.cur_node = Rec(kOptSearchArea);
  }
  void TearDown() override {
    store_.FreeList();
    MT_SetTable(nullptr, 0);
    SIM_DisksClear();
    FreeMenu(tree_);
    for (OptDesc*& o : OptArray) o = nullptr;
    MENU_ResetPlayOps();
    MAIN_ResetUpOps();
    UI_ResetLiveOps();
    UI_ResetStateRoutineOps();
    // Puts the real reader back after a test that replaced its four functions.
    DVR_ResetSmartSearchReader();
    sd_->total_chnr = saved_.ch;
    sd_->analog_mask = saved_.analog;
    // ch_list[0] was pointed at the monitor's own ch_order for the test, so it is cleared together
    // with the states.
    for (MonDesc& m : sd_->mon) m.cur_state = m.prev_state = nullptr, m.ch_list[0] = nullptr;
    CLK_FakeDisable();
    OsdFixture::TearDown();
  }
  OptDesc* Rec(int id) { return MENU_Rec(id); }
  int32_t Value(int id) { return Rec(id)->v.arg_vec[0]; }
  int32_t Call(int id, int event) { return OptCall(Rec(id), 0, event, sd_, 0); }
  void Record(int32_t t0, int32_t t1) {
    store_.AddFile(0, 1, storetest::Frames(t0, 1));
    store_.AddFile(0, 2, storetest::Frames(t1, 1));
    store_.BuildList();
  }
  // One press of key on the area editor.
  void Press(uint32_t key) {
    const Keymap idle = RELEASE_KEYMAP;
    Keymap k = idle;
    k.w0 &= ~key;
    // Set before every press, because ESC and a played hit leave the editor's state; a test can
    // then press again without going back by hand.
    sd_->mon[0].cur_state = &StateFunc_SearchArea;
    Routine_SearchArea(KM_ToU64(k), KM_ToU64(idle), 0, sd_);
  }
  // Reads the grid as 32-bit words, one per row with one bit per column: cell (15, 11) is bit 15
  // of word 11.
  const uint32_t* Area() { return reinterpret_cast<const uint32_t*>(IPC_SearchGrid(0)); }

  storetest::Store store_;
  OptDesc* tree_ = nullptr;
  struct {
    int8_t ch;
    uint32_t analog;
  } saved_{};
};

TEST_F(smart_search, SpanLevelsAndDefaults) {
  // An hour of recordings: the span is the last 900 s.
  Record(kSsNow - 3600, kSsNow - 60);
  // The search page comes first because it fills the From and End items from which the sub-page
  // takes its span.
  Call(kOptSearch, kOptEvEnter);
  Call(kOptSmartSearch, kOptEvEnter);
  EXPECT_EQ(Value(kOptSsEnd), kSsNow - 60 + kSsTz);
  // The recordings cover 3540 s, so the start is moved to 900 s before the end and the end stays.
  EXPECT_EQ(Value(kOptSsFrom), kSsNow - 60 - 900 + kSsTz);
  // 900 s or less stay whole.
  Rec(kOptSearchFrom)->v.arg_vec[0] = kSsNow - 900;
  Rec(kOptSearchEnd)->v.arg_vec[0] = kSsNow;
  Call(kOptSmartSearch, kOptEvEnter);
  // No zone offset here: the two items were set by hand and their values are taken over as they
  // are.
  EXPECT_EQ(Value(kOptSsFrom), kSsNow - 900);
  // Pairs of sensitivity and level. A higher sensitivity gives a lower level: 95 needs only level
  // 1, while 16 and below end at 15. The pair 16 and 17 tests the step next to that limit.
  const int levels[][2] = {{11, 15}, {77, 4}, {95, 1}, {16, 15}, {17, 14}};
  for (const auto& l : levels) EXPECT_EQ(MENU_SmartLevel(l[0]), l[1]) << l[0];
  for (int id : {kOptSsInterval, kOptSsSensitivity, kOptSsThreshold}) Call(id, kOptEvLoad);
  EXPECT_EQ(Value(kOptSsInterval), 60);
  EXPECT_EQ(Value(kOptSsSensitivity), 77);
  EXPECT_EQ(Value(kOptSsThreshold), 50);
}

TEST_F(smart_search, IpChannelHidesTheSearch) {
  const int items[] = {kOptSsFrom, kOptSsEnd, kOptSearchArea, kOptSsSensitivity, kOptSsThreshold, kOptSsInterval, kOptSsList};
  // The IP channel comes first and the analog one second, so the second round shows that the items
  // are enabled again and do not stay hidden.
  for (int ch : {2, 1}) {
    Rec(kOptSsChannel)->v.arg_vec[0] = ch;
    EXPECT_EQ(Call(kOptSsChannel, kOptEvApply), 1);
    for (int id : items) EXPECT_EQ(Rec(id)->disabled, ch == 2 ? 1 : 0) << ch << " " << id;
  }
  // The channel item itself must stay usable, or there would be no way back from an IP channel.
  EXPECT_EQ(Rec(kOptSsChannel)->disabled, 0);
}

TEST_F(smart_search, AreaEditorCursorAndSelectAll) {
  // From (0, 0): LEFT stays, RIGHT 16 times wraps to the next row.
  const MotionCursor start = MENU_SearchAreaCursor();
  ASSERT_EQ(start.col, 0);
  ASSERT_EQ(start.row, 0);
  Press(kKeyLeft);
  Press(kKeyUp);
  EXPECT_EQ(MENU_SearchAreaCursor().col, 0);
  EXPECT_EQ(MENU_SearchAreaCursor().row, 0);
  // Fifteen presses reach column 15 and the sixteenth goes on to column 0 of row 1.
  for (int i = 0; i < 16; ++i) Press(kKeyRight);
  EXPECT_EQ(MENU_SearchAreaCursor().col, 0);
  EXPECT_EQ(MENU_SearchAreaCursor().row, 1);
  Press(kKeyLeft);
  EXPECT_EQ(MENU_SearchAreaCursor().col, 15);
  EXPECT_EQ(MENU_SearchAreaCursor().row, 0);
  // To (15, 11), where RIGHT and DOWN stay.
  for (int i = 0; i < 12; ++i) Press(kKeyDown);
  Press(kKeyRight);
  EXPECT_EQ(MENU_SearchAreaCursor().col, 15);
  EXPECT_EQ(MENU_SearchAreaCursor().row, 11);
  // ENTER toggles the cell.
  Press(kKeyEnter);
  EXPECT_EQ(Area()[11], 1u << 15);
  Press(kKeyEnter);
  EXPECT_EQ(Area()[11], 0u);
  // MODE sets every word, then clears them.
  Press(kKeyMode);
  // The editor shows 12 rows but the grid has 18 words, and MODE fills the 6 beyond the picture
  // too.
  for (int i = 0; i < 18; ++i) EXPECT_EQ(Area()[i], 0xFFFFFFFFu) << i;
  Press(kKeyMode);
  for (int i = 0; i < 18; ++i) EXPECT_EQ(Area()[i], 0u) << i;
  // ESC goes back to the page.
  MonDesc& m = sd_->mon[0];
  // Press sets only the state, so the node is set here for ESC to have a place to go back from.
  m.cur_node = Rec(kOptSearchArea);
  Press(kKeyEsc);
  EXPECT_EQ(m.cur_state.load(), &StateFunc_Menu);
  EXPECT_EQ(m.cur_node, Rec(kOptSmartSearch));
}

TEST_F(smart_search, SearchAndPlayAHit) {
  DVR_SmartSearchReader()->avi_build_total_list = ss_build_list;
  DVR_SmartSearchReader()->EXP_TestReadAviList = ss_open;
  DVR_SmartSearchReader()->EXP_TestReadDataGetField = ss_read;
  DVR_SmartSearchReader()->EXP_TestReadClose = ss_close;
  const int32_t t0 = kSsNow - 3 * 86400;
  // Two frames 190 s apart, both inside the 800 s span set below. With an interval of 5 they stay
  // two separate hits.
  g_frame_times = {static_cast<uint32_t>(t0 + 10), static_cast<uint32_t>(t0 + 200)};
  Rec(kOptSsFrom)->v.arg_vec[0] = t0 + kSsTz;
  Rec(kOptSsEnd)->v.arg_vec[0] = t0 + 800 + kSsTz;
  Rec(kOptSsChannel)->v.arg_vec[0] = 0;
  for (int id : {kOptSsInterval, kOptSsSensitivity, kOptSsThreshold}) Call(id, kOptEvLoad);
  Rec(kOptSsInterval)->v.arg_vec[0] = 5;

  // No cell set: no search, an empty list.
  EXPECT_EQ(Call(kOptSsList, kOptEvEnter), 2);
  ListDesc* l = MENU_SmartSearchList();
  EXPECT_EQ(sd_->curr_list, l);
  EXPECT_EQ(l->count, 0);

  Press(kKeyMode);  // every cell
  EXPECT_EQ(Call(kOptSsList, kOptEvEnter), 2);
  ASSERT_EQ(l->count, 2);
  // Two hits fit on one page, so there is nothing to turn to.
  EXPECT_EQ(l->paged, 0);
  EXPECT_STREQ(l->items[0].text[2], "-----");
  // Newest first, shown in local time.
  EXPECT_EQ(l->items[0].value[0], t0 + 200 + kSsTz);

  // The hit lies before the data-lifetime start: played from 3 s before it.
  wr_be16(pCfg->raw, kCfgLifetime, 1);
  const int32_t lt = static_cast<int32_t>(DVR_GetDataLifetimeStart());
  ASSERT_GT(lt, t0 + 200);
  l->sel = 0;
  EXPECT_EQ(Call(kOptSsList, kOptEvListConfirm), 99);
  // The hit at t0 + 200 is first raised to the lifetime start and then moved back 3 s, so the
  // result is lt - 3 and not t0 + 197.
  EXPECT_EQ(g_started_at, lt - 3);
  EXPECT_EQ(sd_->mon[0].cur_state.load(), &StateFunc_Preview);
  EXPECT_EQ(sd_->mon[0].prev_state.load(), &StateFunc_ListMenu);
  // A motion hit has no event record, which tells the preview apart from one opened from the event
  // list.
  EXPECT_FALSE(MENU_SearchHit()->has_event);

  // Cleared again: the list is empty, not the last search's.
  wr_be16(pCfg->raw, kCfgLifetime, 0);
  // Every cell was set, so this press of MODE clears them.
  Press(kKeyMode);
  // Rewound so that the frames could be found again; the empty list then comes from the missing
  // cells and not from a reader at its end.
  g_next_frame = 0;
  EXPECT_EQ(Call(kOptSsList, kOptEvEnter), 2);
  EXPECT_EQ(l->count, 0);
}

TEST_F(smart_search, EndBeforeStartIsRefused) {
  Rec(kOptSsFrom)->v.arg_vec[0] = kSsNow;
  Rec(kOptSsEnd)->v.arg_vec[0] = kSsNow - 10;
  // Cleared first, so that a list opened in spite of the refusal would be noticed.
  sd_->curr_list = nullptr;
  // 99 and not the 2 of a search that ran: the event is handled, but no list is opened.
  EXPECT_EQ(Call(kOptSsList, kOptEvEnter), 99);
  EXPECT_EQ(sd_->curr_list, nullptr);
}

}  // namespace
