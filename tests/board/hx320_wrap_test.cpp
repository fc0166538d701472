// ctest-labels: sim
#include "board/hx320_wrap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "board/board_up_ops.h"
#include "board/board_evt.h"
#include "board/fpga_display.h"
#include "board/fpga_inputs.h"
#include "board/main_board.h"
#include "board/main_up_ops.h"
#include "common/clock.h"
#include "common/config_default.h"
#include "common/config_layout.h"
#include "common/state/state_desc.h"
#include "core/core_install.h"
#include "core/rec_thread.h"
#include "fpga_fixture.h"
#include "sim/main_board_device.h"
#include "sim/mem_window.h"

namespace {

std::string Hex(const std::vector<uint8_t>& v) { return testutil::Hex(v.data(), v.size()); }

// Runs the board wrappers against a simulated main board and checks the requests it recorded.
// SetUp brings up the FPGA, registers and opens the device, then empties the request logs. Tests
// write straight into the shared state description and its configuration bytes, and TearDown puts
// back what was saved here. A test that changes state outside the saved set has to restore it
// itself, as the event recording test does.
class hx320_wrap : public fpgatest::FpgaFixture {
 protected:
  void SetUp() override {
    Board("");
    int pal;
    ASSERT_EQ(fpga_init(&pal, 2, 300), 0);
    ASSERT_EQ(SIM_RegisterDevices(), 0);
    ASSERT_GE(DVR_OpenMainBoardDevice(), 0);
    sd_ = DVR_GetStateDesc();
    for (int m = 0; m < kMaxMonitors; ++m) saved_mon_[m] = sd_->mon[m];
    // The initialisers are positional, so their order must match the member order of saved_.
    saved_ = {sd_->total_chnr, sd_->total_ipcam, sd_->subsys, sd_->ipcam_vloss_mask, sd_->brand_id};
    memcpy(saved_cfg_, sd_->pCfg->raw, sizeof(saved_cfg_));
    // Emptied last, so that nothing sent during bring-up counts in tests that expect exactly one
    // request.
    SIM_ResetMainRequests();
    SIM_ClearCoreBoardRequests();
  }
  void TearDown() override {
    // Done here rather than in the tests, so a fatal assertion halfway through a test can't leave
    // the fake clock on for the next one.
    if (CLK_IsFake()) CLK_FakeDisable();
    // Tests overwrite entries of the operation table with their own functions; the reset keeps
    // those from being called by later tests.
    MAIN_ResetUpOps();
    BOARD_ResetUpOps();
    SIM_ResetMainRequests();
    memcpy(sd_->pCfg->raw, saved_cfg_, sizeof(saved_cfg_));
    for (int m = 0; m < kMaxMonitors; ++m) sd_->mon[m] = saved_mon_[m];
    sd_->total_chnr = saved_.total_chnr;
    sd_->total_ipcam = saved_.total_ipcam;
    sd_->subsys = saved_.subsys;
    sd_->ipcam_vloss_mask = saved_.ipcam_vloss_mask;
    sd_->brand_id = saved_.brand_id;
    DVR_CloseMainBoardDevice();
  }
  // Returns a copy, so a payload taken from it outlives a later SIM_ClearCoreBoardRequests.
  static std::vector<SimBoardRequest> Seen() { return SIM_CoreBoardRequests(); }

  StateDesc* sd_ = nullptr;
  MonDesc saved_mon_[kMaxMonitors];
  struct {
    int8_t total_chnr, total_ipcam;
    uint32_t subsys, ipcam_vloss_mask, brand_id;
  } saved_{};
  // The whole image is kept because tests write at scattered offsets and one of them rebuilds it
  // with CFG_FactoryImage.
  uint8_t saved_cfg_[kDVRConfigSize];
};

// What the stand-in received for each wrapper: the request word and the
// argument's bytes (size-0 requests 99 and 100 pass their value itself).
TEST_F(hx320_wrap, GoldenRequests) {
  // Preloads the answer for the word 96 case, which expects 77 back and 0000004d as payload.
  SIM_SetMainWord96(77);
  // The last word has four different bytes, so a wrong byte order would show in the payload, while
  // 1, 2, 3 pin the order of the words.
  const uint32_t clock[4] = {1, 2, 3, 0xA0B0C0D0};
  struct Case {
    const char* what;
    std::function<int()> call;
    int result;
    // The low byte is the request number and the bits from 16 up hold the argument size:
    // 0x40144459 is number 0x59 (89) with 0x14, or 20, bytes, and the motion bar payload is 20
    // bytes long.
    uint32_t word;
    // Hex of the received bytes, high byte first. HX320_SetAlarmInType(3, 2) packs two 16-bit
    // halves, 0003 then 0002, and a duration of 5000 becomes 00001388.
    std::string payload;
  } cases[] = {
      {"alarm input type", [] { return HX320_SetAlarmInType(3, 2); }, 0, 0x40044453, "00030002"},
      {"schedule state", [] { return HX320_SetChSchedState(5, 1); }, 0, 0x40044454, "00050001"},
      {"video-loss detection", [] { return HX320_SetVlossDetect(7, 1); }, 0, 0x40044455, "00070001"},
      {"word 86", [] { return HX320_SetWord86(0x01020304); }, 0, 0x40044456, "01020304"},
      {"event duration", [] { return HX320_SetEventDuration(5000); }, 0, 0x40044457, "00001388"},
      {"motion bar", [] { return HX320_SetMotionBar(9, 0x123, 40, -10, 1); }, 0, 0x40144459,
       "0000012300000028" "09f6" "0429030b0506075e" "0100"},
      {"close motion bar", [] { return HX320_CloseMotionBar(); }, 0, 0x2000445A, ""},
      {"clock block", [&] { return HX320_SetClock(clock); }, 0, 0x4010445B, "000000010000000200000003a0b0c0d0"},
      {"watchdog off sends all ones", [] { return HX320_WDT_Setup(0, 30); }, 0, 0x4004445C, "ffffffff"},
      {"watchdog on", [] { return HX320_WDT_Setup(1, 30); }, 0, 0x4004445C, "0000001e"},
      {"key map", [] { return HX320_SendKeyboardKeyMap(0x0102030405060708ULL); }, 0, 0x4008445E, "0102030405060708"},
      {"word 96 answers the board's word", [] { return static_cast<int>(HX320_GetWord96()); }, 77, 0x80044460,
       "0000004d"},
      {"begin 98", [] { return HX320_BeginCmd98(); }, 0, 0x20004462, ""},
      {"end 99", [] { return HX320_EndCmd99(1, 2, 5); }, 0, 0x20004463, "00000005"},
      {"command 100", [] { return HX320_Cmd100(1, 2, 9); }, 0, 0x20004464, "00000009"},
      {"word 102", [] { return HX320_SetWord102(6); }, 0, 0x40044466, "00000006"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SIM_ClearCoreBoardRequests();
    EXPECT_EQ(c.call(), c.result);
    const std::vector<SimBoardRequest> seen = Seen();
    // Fatal, because seen[0] is read next and would be out of range if nothing had been sent.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].word, c.word);
    EXPECT_EQ(Hex(seen[0].payload), c.payload);
  }
}

// The motion bar's fixed bytes 8-18 and the text record's monitor word, as
// the board reads them.
TEST_F(hx320_wrap, RecordLayouts) {
  // Channel 4 equals the fixed value at byte 10, so the two fours in the expected bytes have
  // different sources: byte 8 follows the channel, while GoldenRequests sends channel 9 and still
  // gets 04 at byte 10. Mode 0x33 lands at byte 9 and the flag at byte 18.
  HX320_SetMotionBar(4, 0, 0, 0x33, 1);
  ASSERT_EQ(Seen().size(), 1u);
  const std::vector<uint8_t> bar = Seen()[0].payload;
  EXPECT_EQ(std::vector<uint8_t>(bar.begin() + 8, bar.begin() + 19),
            (std::vector<uint8_t>{4, 0x33, 4, 0x29, 3, 11, 5, 6, 7, 0x5E, 1}));
  SIM_ClearCoreBoardRequests();
  // Clearing a monitor's text is itself sent as a full text record, one whose line count is zero.
  EXPECT_EQ(DVR_OsdClearAll(5), 0);
  ASSERT_EQ(Seen().size(), 1u);
  const std::vector<uint8_t> text = Seen()[0].payload;
  // The size is checked first, since the slice below starts at byte 820 and would run off a
  // shorter payload.
  ASSERT_EQ(text.size(), kOsdTextRecSize);
  EXPECT_EQ(Hex(std::vector<uint8_t>(text.begin() + 820, text.end())), "00050000");  // monitor 5, no lines
}

// Each request is decoded for the console and the journal.
TEST_F(hx320_wrap, DecodedOnConsoleAndJournal) {
  // The mode travels as a single byte, so -10 is decoded as 256 - 10 = 246, or 0xF6.
  HX320_SetMotionBar(9, 12, 40, -10, 1);
  // With the first argument 0 the timeout of 30 is not sent; the all-ones word goes out instead
  // and is decoded as off.
  HX320_WDT_Setup(0, 30);
  const std::string want1 = "motion-bar ch=9 level=12 threshold=40 mode=0xF6 flag=1";
  EXPECT_EQ(Console("main-requests"), want1 + "\nwatchdog off\n");
  bool journaled = false;
  // Searches for a substring, so a journal line may carry other text around the decoded request.
  for (const std::string& l : SIM_JournalLines()) journaled |= l.find("main-request " + want1) != std::string::npos;
  EXPECT_TRUE(journaled);
  // The console command sets the same board word that SIM_SetMainWord96 does, so the next read
  // returns it.
  Console("main-requests word96 1234");
  EXPECT_EQ(HX320_GetWord96(), 1234u);
}

// Builds a three-line box around an A at column 2, rows 3 to 5. Each character takes two bytes in
// a run, attribute then glyph, which is why three characters give a length of 6. Fields not set
// here stay zero.
tOsdTextRec BoxRecord(int mon) {
  tOsdTextRec r{};
  const char* lines[3] = {"+-+", "|A|", "+-+"};
  for (int i = 0; i < 3; ++i) {
    r.col[i] = 2;
    r.row[i] = static_cast<uint16_t>(3 + i);
    r.len[i] = 6;
    for (int k = 0; k < 3; ++k) {
      r.run[i][2 * k] = 0x01 | 0x40;  // bit 0 set, bit 6 kept
      r.run[i][2 * k + 1] = static_cast<uint8_t>(lines[i][k]);
    }
  }
  r.mon = static_cast<uint16_t>(mon);
  r.lines = 3;
  return r;
}

// Run 0 reaches the grid marked shown; the board keeps all three lines
// until the monitor's text is cleared.
TEST_F(hx320_wrap, BoxRecordReachesGridAndKeptText) {
  // Set before the call because the sent record carries the monitor's palette: BoxRecord leaves
  // that field zero, yet 0002 is expected at byte 816.
  sd_->mon[0].palette = 2;
  tOsdTextRec r = BoxRecord(0);
  ASSERT_GE(HX320_ShowOsdText(&r), 0);
  // A cell prints as five characters and a space, so column 2 begins at 2 * 6 = 12 and three cells
  // span 17. The attribute 0x41 comes back as 0xC2: bit 6 is kept, bit 0 is dropped, and bits 1
  // and 7 are set.
  EXPECT_EQ(Console("screen 0 hex 3").substr(12, 17), "C2:2B C2:2D C2:2B");
  const std::string screen = Console("screen 0");
  EXPECT_NE(screen.find("  +-+"), std::string::npos);
  EXPECT_NE(screen.find("r3 c2 +-+\nr4 c2 |A|\nr5 c2 +-+\n"), std::string::npos);
  ASSERT_EQ(Seen().size(), 1u);
  const std::vector<uint8_t> sent = Seen()[0].payload;
  EXPECT_EQ(Hex(std::vector<uint8_t>(sent.begin() + 816, sent.begin() + 818)), "0002");  // the palette
  tOsdTextRec kept;
  ASSERT_TRUE(SIM_KeptOsdText(0, &kept));
  EXPECT_EQ(kept.lines, 3);

  // A null record pointer is passed where just the presence of kept text matters.
  EXPECT_FALSE(SIM_KeptOsdText(1, nullptr));
  EXPECT_EQ(DVR_OsdClearAll(0), 0);
  EXPECT_FALSE(SIM_KeptOsdText(0, nullptr));
  EXPECT_EQ(SIM_FormatKeptText(0), "");
}

// The marked form draws with bits 1-3 set and sends nothing.
TEST_F(hx320_wrap, MarkedTextIsDrawnOnly) {
  tOsdTextRec r = BoxRecord(1);
  EXPECT_EQ(DVR_ShowOsdTextMarked(&r), 0);
  // The attribute 0x41 becomes 0x4E: bit 0 is dropped, bits 1 to 3 add 0x0E and bit 6 stays. Bit
  // 7, which the sent form sets, remains clear.
  EXPECT_EQ(Console("screen 1 hex 3").substr(12, 5), "4E:2B");
  EXPECT_TRUE(Seen().empty());
}

// A run length that is negative or reaches past the runs draws nothing and
// sends nothing; the last length that fits is taken.
TEST_F(hx320_wrap, RunLengthOutsideTheRunsIsRefused) {
  struct Case {
    int32_t len;
    int mon;
    int result;
  } cases[] = {{2000, 0, -1}, {-2, 0, -1}, {769, 0, -1}, {6, 12, -1}, {768, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.len);
    SIM_ClearCoreBoardRequests();
    // Clearing the trace for each case lets an empty trace prove that a refused record drew
    // nothing.
    SIM_FpgaClearTrace();
    tOsdTextRec r = BoxRecord(c.mon);
    r.len[0] = c.len;
    EXPECT_EQ(HX320_ShowOsdText(&r), c.result);
    EXPECT_EQ(Seen().size(), c.result < 0 ? 0u : 1u);
    if (c.result < 0) {
      EXPECT_TRUE(SIM_FpgaTrace().empty());
    }
  }
}

// Works out how much of the wanted gap is left. Returns 1 and overwrites *interval with the
// remainder, 0 once the gap has passed, or -1 when now is not later than last; in the latter two
// cases *interval is untouched. With 40 ms gone of 100 ms it returns 1 and leaves 60 ms.
int IntervalRemain(const timeval* now, const timeval* last, timespec* interval) {
  // The microsecond difference may be negative and is made up by the seconds: from 4.9 s to 5.1 s
  // gives 1,000,000,000 - 800,000,000 = 200,000,000 ns.
  const int64_t gone = (now->tv_sec - last->tv_sec) * 1000000000LL + (now->tv_usec - last->tv_usec) * 1000LL;
  const int64_t want = CLK_TsToNs(*interval);
  if (gone <= 0 || gone >= want) return gone >= want ? 0 : -1;
  *interval = CLK_NsToTs(want - gone);
  return 1;
}

// Key maps keep 100 ms apart: the second of two sent 40 ms apart waits 60 ms
// on the clock and says so; one sent later goes at once.
TEST_F(hx320_wrap, KeyMapsKeepTheirInterval) {
  MAIN_UpOps()->Keyboard_IntervalRemain = IntervalRemain;
  CLK_FakeEnable({1'700'000'000, 0});
  // A sleep moves the fake clock forward by its own length, so the wait can be measured without
  // real time passing.
  CLK_FakeAutoAdvance(true);
  struct Case {
    int64_t after_ms;
    int64_t sent_at_ms;  // of the second key map, from the first
    bool slept;
  } cases[] = {{40, 100, true}, {100, 100, false}, {250, 250, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after_ms);
    HX320_SendKeyboardKeyMap(1);
    const int64_t first = CLK_TsToNs(CLK_Now(CLOCK_REALTIME));
    CLK_FakeAdvance(c.after_ms * 1000000);
    testing::internal::CaptureStdout();
    HX320_SendKeyboardKeyMap(2);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ((CLK_TsToNs(CLK_Now(CLOCK_REALTIME)) - first) / 1000000, c.sent_at_ms);
    EXPECT_EQ(out.find("NANOSLEEPING FOR.....0.060000000") != std::string::npos, c.slept && c.after_ms == 40);
    EXPECT_EQ(out.find("NANOSLEEPING") != std::string::npos, c.slept);
    // A whole second puts the next case's first key map well clear of the 100 ms interval.
    CLK_FakeAdvance(1000000000);
  }
}

// Disabling event recording clears the record thread's switch and waits 2 s.
TEST_F(hx320_wrap, EventRecDisableWaitsTwoSeconds) {
  CORE_InstallOps();
  CLK_FakeEnable({1'700'000'000, 0});
  CLK_FakeAutoAdvance(true);
  struct Case {
    int enable;
    uint32_t sw;
    int64_t took_ms;
  } cases[] = {{0, 0, 2000}, {1, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.enable);
    // Starts the switch at the opposite of the expected value, so a call that leaves it alone
    // fails the check.
    EventRecEnable.store(c.sw ? 0 : 1);
    const int64_t t0 = CLK_MonoMs();
    EXPECT_EQ(HX320_Control_EventRec(c.enable), 0);
    EXPECT_EQ(CLK_MonoMs() - t0, c.took_ms);
    EXPECT_EQ(EventRecEnable.load(), c.sw);
  }
  // TearDown doesn't cover this switch, so it is turned back on here.
  EventRecEnable.store(1);
}

// Expects 1 for a configuration that matches the preset and -1 as soon as one field differs, even
// by a single unit.
TEST_F(hx320_wrap, DefaultRecSchedule) {
  uint8_t* raw = sd_->pCfg->raw;
  struct Case {
    const char* what;
    // Zero means that no field is changed, so offset 0 itself can't be tested through this table.
    size_t off;
    uint32_t value;
    int result;
  } cases[] = {
      {"the preset", 0, 0, 1},
      {"bit 0x4000 clear", kCfgRecMode, 0x3000, -1},
      {"weekend start off by one", kCfgWeekendStart, 151201, -1},
      {"weekend end off by one", kCfgWeekendEnd, 367199, -1},
      {"day start off by one", kCfgDayStart, 21601, -1},
      {"day end off by one", kCfgDayEnd, 64801, -1},
      {"night start apart from day end", kCfgNightStart, 64799, -1},
      {"night end off by one", kCfgNightEnd, 21599, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The full preset is written again for each case, otherwise the field broken by the previous
    // case would still be wrong. Night start equals day end and night end equals day start, so the
    // two spans meet.
    wr_be32(raw, kCfgWeekendStart, 151200);
    wr_be32(raw, kCfgWeekendEnd, 367200);
    wr_be32(raw, kCfgDayStart, 21600);
    wr_be32(raw, kCfgDayEnd, 64800);
    wr_be32(raw, kCfgNightStart, 64800);
    wr_be32(raw, kCfgNightEnd, 21600);
    wr_be32(raw, kCfgRecMode, 0x7000 | 0x5);
    if (c.off) wr_be32(raw, c.off, c.value);
    EXPECT_EQ(DVR_IsDefaultRecSched(sd_), c.result);
  }
  // A unit out of the box runs the factory schedule.
  CFG_FactoryImage(sd_->pCfg);
  EXPECT_EQ(DVR_IsDefaultRecSched(sd_), 1);
}

// Where each display mode's list starts in the order list, and its windows.
struct Mode {
  int start, windows;
};

// Turns the list pointers into offsets within ch_order, which can be compared and printed. Just
// the first layout_cnt entries are taken; the caller checks the rest.
std::vector<Mode> Modes(const MonDesc& m) {
  std::vector<Mode> out;
  for (int i = 0; i < m.layout_cnt; ++i) out.push_back({static_cast<int>(m.ch_list[i] - m.ch_order), m.win_cnt[i]});
  return out;
}

// Needed by EXPECT_EQ to compare vectors of Mode. PrintTo below shapes the failure text, for
// example 4@8 for four windows starting at offset 8.
bool operator==(const Mode& a, const Mode& b) { return a.start == b.start && a.windows == b.windows; }
void PrintTo(const Mode& m, std::ostream* os) { *os << m.windows << "@" << m.start; }

// Checks how channels are split into pages of each window count. Pages advance by their window
// count, but the last one is pulled back to end on the last channel: with 10 channels the
// four-window pages start at 0, 4 and 10 - 4 = 6, and the nine-window pages at 0 and 10 - 9 = 1.
// With 8 channels there is a single nine-window page, wider than the channel list.
TEST_F(hx320_wrap, MonitorLayoutTables) {
  struct Case {
    const char* what;
    int channels, kind;
    std::vector<Mode> modes;
  } cases[] = {
      {"16 channels", 16, 0, {{0, 1}, {0, 4}, {4, 4}, {8, 4}, {12, 4}, {0, 9}, {7, 9}, {0, 16}}},
      {"8 channels", 8, 0, {{0, 1}, {0, 4}, {4, 4}, {0, 9}}},
      {"4 channels", 4, 0, {{0, 1}, {0, 4}}},
      {"last page ends on the last channel", 10, 0, {{0, 1}, {0, 4}, {4, 4}, {6, 4}, {0, 9}, {1, 9}}},
      {"32 channels", 32, 0,
       {{0, 1}, {0, 4}, {4, 4}, {8, 4}, {12, 4}, {16, 4}, {20, 4}, {24, 4}, {28, 4},
        {0, 9}, {9, 9}, {18, 9}, {23, 9}, {0, 16}, {16, 16}}},
      {"spot monitor wider than the unit", 4, 1, {{0, 1}, {0, 8}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sd_->total_chnr = static_cast<int8_t>(c.channels);
    sd_->subsys = 0;
    sd_->mon[0].kind = c.kind;
    ASSERT_EQ(DVR_InitMonLayout(0), 0);
    const MonDesc& m = sd_->mon[0];
    EXPECT_EQ(m.applied_kind, c.kind);
    EXPECT_EQ(m.ch_cnt, c.channels);
    EXPECT_EQ(Modes(m), c.modes);
    // Modes past the last show every channel from the start of the list.
    for (int i = m.layout_cnt; i < kMaxLayouts; ++i) {
      EXPECT_EQ(m.win_cnt[i], c.channels);
      EXPECT_EQ(m.ch_list[i], m.ch_order);
    }
  }
  // The spot monitor's 8-window page shows the four channels, then empty windows.
  EXPECT_EQ(testutil::Hex(sd_->mon[0].ch_list[1], 8), "0001020304040404");
}

// An argument of 1 moves the index to the first page of the widest layout: 7 for 16 channels, 4
// for 10 channels (the nine-window page at offset 0) and 1 for 4 channels. An argument of 0 leaves
// the index at 3.
TEST_F(hx320_wrap, MonitorLayoutKeepMode) {
  struct Case {
    int channels, keep;
    int idx;
  } cases[] = {{16, 1, 7}, {10, 1, 4}, {4, 1, 1}, {16, 0, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channels * 10 + c.keep);
    sd_->total_chnr = static_cast<int8_t>(c.channels);
    sd_->subsys = 0;
    sd_->mon[0].kind = 0;
    // None of the cases that pass 1 expects 3, so an index that wasn't updated is noticed.
    sd_->mon[0].sp_mode_idx = 3;
    ASSERT_EQ(DVR_InitMonLayout(c.keep), 0);
    EXPECT_EQ(sd_->mon[0].sp_mode_idx, c.idx);
  }
}

// Layout words come from each monitor's two configuration records; the
// second set of tables takes the words at 24-36 and one window each.
TEST_F(hx320_wrap, MonitorLayoutWords) {
  uint8_t* raw = sd_->pCfg->raw;
  // Each source gets its own number range, so a word taken from the wrong record or offset shows.
  // Record A feeds layout_words[0] and record B layout_words[1]; monitor 6 reads the records of
  // index 0.
  for (int i = 0; i < 4; ++i) {
    wr_be32(raw, kCfgMonRecA[1] + 8 + 4 * i, 0x100 + i);
    wr_be32(raw, kCfgMonRecB[1] + 8 + 4 * i, 0x200 + i);
    wr_be32(raw, kCfgMonRecA[0] + 24 + 4 * i, 0x300 + i);
    wr_be32(raw, kCfgMonRecB[0] + 24 + 4 * i, 0x400 + i);
  }
  sd_->total_chnr = 16;
  sd_->total_ipcam = 4;
  ASSERT_EQ(DVR_InitMonLayout(0), 0);
  const MonDesc& m1 = sd_->mon[1];
  const MonDesc& m6 = sd_->mon[6];
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(m1.layout_words[0][i], 0x100 + i);
    EXPECT_EQ(m1.layout_words[1][i], 0x200 + i);
    EXPECT_EQ(m6.layout_words[0][i], 0x300 + i);
    EXPECT_EQ(m6.layout_words[1][i], 0x400 + i);
  }
  EXPECT_EQ(m1.cfg_rec, raw + kCfgMonRecA[1]);
  // 16 channels less the 4 counted in total_ipcam.
  EXPECT_EQ(m6.ch_cnt, 12);
  for (int i = 0; i < kMaxLayouts; ++i) EXPECT_EQ(m6.win_cnt[i], 1);
}

// A set bit of the link mask is a lost channel; the brand rule of the
// block-out mask; text events of channels the unit has.
TEST_F(hx320_wrap, EventStateForwards) {
  sd_->ipcam_vloss_mask = 0;
  DVR_SetIpcamLink(20, 1);
  // Channel 20 maps to bit 20. The mask has 32 bits, so 31 is the last channel it can hold and 32
  // is refused below.
  EXPECT_EQ(sd_->ipcam_vloss_mask, 1u << 20);
  DVR_SetIpcamLink(20, 0);
  EXPECT_EQ(sd_->ipcam_vloss_mask, 0u);
  EXPECT_EQ(DVR_SetIpcamLink(32, 1), -1);

  sd_->total_chnr = 8;
  // With 8 channels, 8 is the first number outside the range. Unlike DVR_SetIpcamLink, this call
  // answers 0 for a channel it ignores.
  EXPECT_EQ(DVR_SetTextEvent(8, 0, 1), 0);  // ignored
  EXPECT_EQ(DVR_SetTextEvent(-1, 0, 1), 0);

  struct Case {
    uint32_t brand;
    int not220;
  } cases[] = {{220, 0}, {14, 1}};
  for (const Case& c : cases) {
    sd_->brand_id = c.brand;
    EXPECT_EQ(DVR_IsNotBrand220(), c.not220);
    EXPECT_EQ(DVR_SetCamBlockOut(0x5), 0);
  }
}

// A clock change voids the playback thread's, the record side's and every
// web-playback slot's time words.
TEST_F(hx320_wrap, ClearRecTimeState) {
  // Static, so the lambdas below can use it without a capture. It is cleared at once because it
  // would keep its entries if the test ran again in the same process.
  static std::vector<std::string> calls;
  calls.clear();
  MAIN_UpOps()->PB_ClearLastFrame = [] { calls.push_back("pb"); };
  // Three slots make the expected calls web0 to web2, which must follow the playback thread's.
  MAIN_UpOps()->DVR_GetWebPbSlotNum = [] { return 3; };
  MAIN_UpOps()->WebPb_ClearTimeWords = [](int s) { calls.push_back("web" + std::to_string(s)); };
  RecLiveTime.store(12345);
  EXPECT_EQ(DVR_ClearRecTimeState(), 0);
  EXPECT_EQ(RecLiveTime.load(), 0u);
  EXPECT_EQ(calls, (std::vector<std::string>{"pb", "web0", "web1", "web2"}));
}

}  // namespace
