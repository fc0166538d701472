// ctest-labels: core
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/state/state_desc.h"
#include "core/display_ops.h"
#include "core/seq_mode.h"
#include "core_ops_reset.h"
#include "test_util.h"

namespace {

// Ties each node number to its output and to the config bytes its descriptor points at. The 32
// positions lie in two separate runs of 16: for node 325, positions 0 to 15 are bytes 2120 to
// 2135, and positions 16 to 31 start at 14669. Checking both ends of each run catches a wrong
// split.
TEST(seq_thread, SequenceSettingsOfEveryOutputAndUnknownNodes) {
  uint8_t* raw = pCfg->raw;
  struct Case {
    int node, output;
    size_t dwell, count, cur, pos0, pos16;
  } cases[] = {
      {325, 0, 2112, 2114, 14666, 2120, 14669}, {328, 1, 3196, 3198, 14706, 3204, 14709},
      {330, 6, 2113, 2115, 2117, 2136, 14685},  {331, 7, 3197, 3199, 3201, 3220, 14725},
      {334, 8, 3845, 3847, 3849, 3868, 14768},  {341, 11, 3965, 3967, 3969, 3988, 14888},
  };
  for (const Case& c : cases) {
    tSeqDesc d{};
    ASSERT_EQ(DVR_GetSeqDesc(c.node, &d), 0) << c.node;
    EXPECT_EQ(d.output, c.output);
    EXPECT_EQ(d.dwell, raw + c.dwell);
    EXPECT_EQ(d.count, raw + c.count);
    EXPECT_EQ(d.cur_ch, raw + c.cur);
    EXPECT_EQ(d.pos[0], raw + c.pos0);
    EXPECT_EQ(d.pos[15], raw + c.pos0 + 15);
    EXPECT_EQ(d.pos[16], raw + c.pos16);
    EXPECT_EQ(d.pos[31], raw + c.pos16 + 15);
  }
  tSeqDesc d{};
  // 333 is a gap inside the known range, while 324 and 342 lie just outside its two ends.
  for (int node : {333, 324, 342}) EXPECT_EQ(DVR_GetSeqDesc(node, &d), -1) << node;
}

// The count byte comes from the configuration and can hold up to 255, but a descriptor has 32
// positions. The clamp is applied on reading; 0 and 32 pass through unchanged.
TEST(seq_thread, AnImportedCountOf40IsClampedTo32) {
  tSeqDesc d{};
  ASSERT_EQ(DVR_GetSeqDesc(325, &d), 0);
  for (uint8_t n : {0, 8, 32, 40, 255}) {
    *d.count = n;
    // d.count points into the configuration itself, so each value written in this loop is what the
    // function reads.
    EXPECT_EQ(SEQ_PositionCount(d), n > 32 ? 32 : n);
  }
  *d.count = 0;
}

// The mode change sets or clears the output's run bit and waits for the acknowledge bit to follow.
// Byte 2118 marks output 0 as sequencing, with 255 for on and 0 for off.
TEST(seq_thread, SetSeqModeWaitsForTheAcknowledgeAndMarksMonitorZero) {
  StateDesc* sd = DVR_GetStateDesc();
  sd->seq_run_bits = 0;
  sd->seq_ack_bits = 0;
  std::atomic<bool> stop{false};
  std::thread ack([&] {  // a sequence thread that acknowledges what it sees
    while (!stop) {
      // Copying the whole word acknowledges both a start and a stop, so one loop serves both calls
      // below.
      sd->seq_ack_bits = sd->seq_run_bits.load();
      std::this_thread::yield();
    }
  });
  EXPECT_EQ(DVR_SetSeqMode(0, sd, 1), 0);
  EXPECT_EQ(sd->seq_ack_bits.load() & 1u, 1u);
  EXPECT_EQ(pCfg->raw[2118], 255);
  EXPECT_EQ(DVR_SetSeqMode(0, sd, 0), 0);
  EXPECT_EQ(pCfg->raw[2118], 0);
  stop = true;
  ack.join();
  sd->seq_run_bits = 0;
  sd->seq_ack_bits = 0;
}

// 255 has to come back as it went in, just like an ordinary channel number; the key lamp test
// below uses it for a call monitor that is sequencing.
TEST(seq_thread, TheCallMonitorChannelIsKept) {
  uint8_t ch = 0;
  DVR_SetCallMonCh(255);
  DVR_GetCallMonCh(&ch);
  EXPECT_EQ(ch, 255);
  DVR_SetCallMonCh(3);
  DVR_GetCallMonCh(&ch);
  EXPECT_EQ(ch, 3);
}

}  // namespace

// ---- the sequence thread, on the pinned clock ----

namespace {

// Guards the log, which the display hooks fill from the sequence thread while the test thread
// empties it.
std::mutex g_seq_mu;
std::vector<std::string> g_seq_log;

void SeqLog(const std::string& s) {
  std::lock_guard<std::mutex> l(g_seq_mu);
  g_seq_log.push_back(s);
}
// Swapping under the lock hands over the entries and leaves the log empty, so each call returns
// just what was added since the last one.
std::vector<std::string> TakeLog() {
  std::lock_guard<std::mutex> l(g_seq_mu);
  std::vector<std::string> out;
  out.swap(g_seq_log);
  return out;
}

// Runs the real sequence thread on a fake clock. The display hooks write what they are asked to
// show into the log, the test moves time on by whole seconds, and Seconds turns the log into one
// string per second.
class seq_thread_run : public ::testing::Test {
 protected:
  StateDesc* sd = DVR_GetStateDesc();
  MonDesc saved_[kMaxMonitors];

  void SetUp() override {
    // The state descriptor is shared by the whole process, so the monitors are saved here and put
    // back in TearDown.
    for (int i = 0; i < kMaxMonitors; ++i) saved_[i] = sd->mon[i];
    memset(pCfg->raw, 0, kDVRConfigSize);
    ResetCoreOps();
    TakeLog();
    // Stop uses this flag to end the thread; left set, it would end the next one too.
    ProgExit = 0;
    sd->seq_run_bits = 0;
    sd->seq_ack_bits = 0;
    sd->monbits_on = 0;
    sd->total_chnr = 16;
    sd->TotalChNum = 16;
    sd->total_ipcam = 0;
    sd->covert_mask = 0;
    sd->brand_id = 0;
    sd->cur_mon = 0;
    sd->call_sel = 6;
    sd->test_mode = 0;
    sd->pb_disp = 0;
    // Logs the channels for as many windows as the monitor's current split mode has, so an
    // expected page has one number per window.
    CORE_UiOps()->OsdShowChInfo = [](int mon, const uint8_t* list) {
      const MonDesc& md = DVR_GetStateDesc()->mon[mon];
      std::string s = "page";
      for (int i = 0; i < md.win_cnt[md.sp_mode_idx]; ++i) s += " " + std::to_string(list[i]);
      SeqLog(s);
      return 0;
    };
    CORE_DispDevOps()->fpga_set_call_ch = [](int ch) { SeqLog("call " + std::to_string(ch)); };
    CORE_DispDevOps()->fpga_set_mon_ch = [](int ch) { SeqLog("sel " + std::to_string(ch)); };
    CORE_DispDevOps()->fpga_set_spot_ch = [](int n, int ch) {
      SeqLog("spot" + std::to_string(n) + " " + std::to_string(ch));
      return 0;
    };
    // The lamp hooks do nothing by default, which keeps lamp updates out of the expected page
    // strings.
    CORE_DispDevOps()->fpga_set_led_all_ch = [](int, int, int) {};
    CORE_DispDevOps()->fpga_set_led_ch = [](int, int, int, int) {};
    CORE_PbDevOps()->platform_split_disp = [](int) { return 0; };
  }
  void TearDown() override {
    // The thread has to be joined first, since it uses the hooks and the monitors that the
    // following lines replace.
    Stop();
    ResetCoreOps();
    for (int i = 0; i < kMaxMonitors; ++i) sd->mon[i] = saved_[i];
    sd->seq_run_bits = 0;
    sd->seq_ack_bits = 0;
    sd->monbits_on = 0;
    sd->covert_mask = 0;
    sd->brand_id = 0;
    sd->total_chnr = 8;
    memset(pCfg->raw, 0, kDVRConfigSize);
  }
  // The thread is parked in its first one-second wait when this returns.
  void Start() {
    // The clock is faked before the thread exists, so that its very first wait is already on fake
    // time.
    CLK_FakeEnable({1'700'000'000, 0});
    ASSERT_EQ(pthread_create(&th_, nullptr, SeqThread, sd), 0);
    running_ = true;
    ASSERT_TRUE(testutil::WaitUntil([] { return CLK_FakeWaiters() > 0; }));
    // Advance returns after another wait has begun, so the thread has passed its start-up when the
    // test starts counting seconds.
    Advance(500'000'000);
  }
  void Advance(int64_t ns) {
    // The count is read before time moves. Read afterwards, it could already include the thread's
    // new wait, and the check below would then wait for one more that does not come.
    const uint64_t begun = CLK_FakeWaitsBegun();
    CLK_FakeAdvance(ns);
    // A new wait means that the thread has finished its work for this step, so the log can be read
    // without racing it.
    ASSERT_TRUE(testutil::WaitUntil([&] { return CLK_FakeWaitsBegun() > begun; }));
  }
  // What each of n seconds drew, "" for a second that drew nothing.
  std::vector<std::string> Seconds(int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) {
      Advance(1'000'000'000);
      std::string s;
      // Several entries in the same second are joined with a comma, so an unexpected extra draw
      // shows up as a different string.
      for (const std::string& e : TakeLog()) s += (s.empty() ? "" : ", ") + e;
      out.push_back(s);
    }
    return out;
  }
  void Stop() {
    // Tests stop the thread themselves, some of them once per case, and TearDown calls this again;
    // the flag makes the second call harmless.
    if (!running_) return;
    ProgExit = kExitTypeExit;
    // The exit flag must be set before the wake-up. Fake time stands still here, so without the
    // wake-up the thread would stay in its wait and the join would hang.
    DVR_SeqWakeUp();
    pthread_join(th_, nullptr);
    running_ = false;
    ProgExit = 0;
    CLK_FakeDisable();
  }
  // Sets up output 0 with a dwell in seconds, a position count and a split of the given number of
  // windows, then sets its run bit. Call it before Start, so that the thread finds the output
  // running from its first second.
  void Monitor0(int dwell, int count, int windows) {
    pCfg->raw[2112] = static_cast<uint8_t>(dwell);
    pCfg->raw[2114] = static_cast<uint8_t>(count);
    MonDesc& md = sd->mon[0];
    md.sp_mode_idx = 1;
    md.win_cnt[1] = static_cast<int8_t>(windows);
    // The first 16 positions hold channels 15 down to 0 and the rest hold 99, so a page drawn from
    // beyond position 15 is recognisable.
    for (int i = 0; i < kMaxChannels; ++i) md.seq_list[i] = static_cast<uint8_t>(i < 16 ? 15 - i : 99);
    sd->monbits_on |= 1;
    sd->seq_run_bits |= 1;
  }

  pthread_t th_{};
  bool running_ = false;
};

// A page is drawn when it changes, and the seconds between are empty: with a dwell of 5, draws
// fall in seconds 1, 6 and 11. With 7 positions and 4 windows the second page would need positions
// 4 to 7, so it starts at 3 instead and shows 12 11 10 9. Brand 254 ignores the count of 3 and the
// list, and goes through the 16 channels in order.
TEST_F(seq_thread_run, MonitorPagesStepOncePerDwell) {
  // The monitor's list runs 15, 14, 13 ... so a page names its positions.
  struct Case {
    const char* what;
    int dwell, count, windows, brand;
    std::vector<std::string> want;  // seconds 1 to 11
  } cases[] = {
      {"8 positions, 4 windows", 5, 8, 4, 0,
       {"page 15 14 13 12", "", "", "", "", "page 11 10 9 8", "", "", "", "", "page 15 14 13 12"}},
      {"7 positions: the last page ends on the last position", 5, 7, 4, 0,
       {"page 15 14 13 12", "", "", "", "", "page 12 11 10 9", "", "", "", "", "page 15 14 13 12"}},
      {"an imported count of 40 stops at the 32 positions there are", 5, 40, 16, 0,
       {"page 15 14 13 12 11 10 9 8 7 6 5 4 3 2 1 0", "", "", "", "",
        "page 99 99 99 99 99 99 99 99 99 99 99 99 99 99 99 99", "", "", "", "",
        "page 15 14 13 12 11 10 9 8 7 6 5 4 3 2 1 0"}},
      {"brand 254 pages through every channel", 5, 3, 8, 254,
       {"page 0 1 2 3 4 5 6 7", "", "", "", "", "page 8 9 10 11 12 13 14 15", "", "", "", "",
        "page 0 1 2 3 4 5 6 7"}},
      {"a single window", 1, 3, 1, 0,
       {"page 15", "page 14", "page 13", "page 15", "page 14", "page 13", "page 15", "page 14",
        "page 13", "page 15", "page 14"}},
  };
  for (const Case& c : cases) {
    Monitor0(c.dwell, c.count, c.windows);
    sd->brand_id = static_cast<uint32_t>(c.brand);
    // Each case gets a new thread, so paging begins at the first page whatever the previous case
    // left behind.
    Start();
    EXPECT_EQ(Seconds(11), c.want) << c.what;
    EXPECT_EQ(sd->seq_ack_bits.load() & 1u, 1u) << c.what;
    Stop();
  }
}

// These outputs show one channel at a time. Of the positions 1, 2, 40 and 3, the covert channel 2
// and the non-existent 40 are passed over within the same second, so with a dwell of 1 the display
// alternates between 1 and 3 without a gap.
TEST_F(seq_thread_run, CallAndSpotSequencesSkipCovertAndBadChannels) {
  sd->covert_mask = 1u << 2;
  struct Case {
    int output;
    size_t dwell, count, cur, pos;
    // The prefix that the output's own select hook writes to the log, which proves that the right
    // device call was used.
    const char* select;
  } cases[] = {
      {6, 2113, 2115, 2117, 2136, "call"},
      {7, 3197, 3199, 3201, 3220, "sel"},
      {9, 3885, 3887, 3889, 3908, "spot1"},
  };
  for (const Case& c : cases) {
    pCfg->raw[c.dwell] = 1;
    pCfg->raw[c.count] = 4;
    const uint8_t pos[4] = {1, 2, 40, 3};  // 2 covert, 40 past the last channel
    memcpy(pCfg->raw + c.pos, pos, 4);
    // Plain assignment, not an or, so that the output of the previous case no longer runs.
    sd->monbits_on = 1u << c.output;
    sd->seq_run_bits = 1u << c.output;
    Start();
    const std::string s = c.select;
    EXPECT_EQ(Seconds(4), (std::vector<std::string>{s + " 1", s + " 3", s + " 1", s + " 3"}))
        << c.output;
    // The current-channel byte follows the last channel selected, which after four seconds is 3.
    EXPECT_EQ(pCfg->raw[c.cur], 3) << c.output;
    Stop();
  }
}

// Stopping takes effect at the next second: nothing is drawn, the acknowledge bit drops and the
// position becomes idle. A restart then begins with page one instead of going on from the second
// page.
TEST_F(seq_thread_run, StopIdlesTheOutputAndARestartShowsTheFirstPage) {
  Monitor0(5, 8, 4);
  Start();
  EXPECT_EQ(Seconds(6), (std::vector<std::string>{"page 15 14 13 12", "", "", "", "", "page 11 10 9 8"}));
  sd->seq_run_bits = 0;
  EXPECT_EQ(Seconds(1), (std::vector<std::string>{""}));
  EXPECT_EQ(sd->seq_ack_bits.load() & 1u, 0u);
  EXPECT_EQ(sd->mon[0].seq_pos, kSeqIdle);
  sd->seq_run_bits = 1;
  EXPECT_EQ(Seconds(1), (std::vector<std::string>{"page 15 14 13 12"}));
  // A refresh request redraws the page shown, without stepping.
  std::atomic_ref<uint32_t>(sd->mon[0].seq_refresh).store(1);
  // This comes one second after the restart, well inside the dwell of 5, so the draw can only stem
  // from the refresh request.
  EXPECT_EQ(Seconds(1), (std::vector<std::string>{"page 15 14 13 12"}));
}

// No sequence thread runs here, so the acknowledge never arrives. The call still returns 0 and
// still marks output 1 as sequencing in byte 3202.
TEST_F(seq_thread_run, SetSeqModeGivesUpAfterFiveSecondsWithoutTheThread) {
  CLK_FakeEnable({1'700'000'000, 0});
  // Lets fake time pass by itself, since nobody else is there to advance it while the call waits.
  CLK_FakeAutoAdvance(true);
  const int64_t t0 = CLK_MonoNs();
  EXPECT_EQ(DVR_SetSeqMode(1, sd, 1), 0);
  // Measured before the fake clock is switched off; afterwards the readings would come from
  // another time base.
  const int64_t waited = CLK_MonoNs() - t0;
  CLK_FakeDisable();
  EXPECT_GE(waited, 5'000'000'000);
  EXPECT_LT(waited, 5'100'000'000);
  EXPECT_EQ(pCfg->raw[3202], 255);
}

// Calls the lamp update directly, without the thread. In the log, "all 101" is monitor 1, off,
// write, and "led 1 2 11" is monitor 1, channel 2, on, write: all lamps are cleared first, then
// the shown channels are lit. In test mode and during a sequence nothing is touched, not even the
// clear.
TEST_F(seq_thread_run, ChannelKeyLedsFollowWhatTheCurrentMonitorShows) {
  static const StateRoutine kLive = {kStateLiveIdx, nullptr}, kCall = {kStateCallIdx, nullptr},
                            kSeq = {kStateSeqIdx, nullptr};
  CORE_DispDevOps()->fpga_set_led_all_ch = [](int mon, int on, int write) {
    SeqLog("all " + std::to_string(mon) + std::to_string(on) + std::to_string(write));
  };
  CORE_DispDevOps()->fpga_set_led_ch = [](int mon, int ch, int on, int write) {
    SeqLog("led " + std::to_string(mon) + " " + std::to_string(ch) + " " + std::to_string(on) +
        std::to_string(write));
  };
  CORE_DispDevOps()->fpga_get_spot_ch = [](int n) { return 10 + n; };
  // Static, so that the hook, a plain function pointer, can read the value each case sets.
  static int box;
  CORE_BoardOps()->fpga_ext_audio_box_present = [] { return box; };
  uint8_t quad[4] = {2, 3, 9, 5};
  MonDesc& md = sd->mon[1];
  sd->cur_mon = 1;
  sd->total_chnr = 8;
  md.ch_list[1] = quad;
  md.win_cnt[1] = 4;
  // The single-window mode shares the last entry of the quad, channel 5.
  md.ch_list[0] = quad + 3;
  md.win_cnt[0] = 1;
  // Channels run backwards from 7, so index and channel differ: playback of 2 windows from index 1
  // must light 6 and then 5.
  for (int i = 0; i < kMaxChannels; ++i) md.pb_ch[i] = static_cast<uint8_t>(7 - i % 8);
  struct Case {
    const char* what;
    const StateRoutine* st;
    int sp, call_ch, call_seq_ch, test_mode, ipcams, ip_page, sel, box;
    // The playback word carries the window count from bit 16 and the first index from bit 20, as
    // the playback row builds it.
    uint32_t pb;
    std::vector<std::string> want;
  } cases[] = {
      {"live quad, channel 9 past the count", &kLive, 1, 0, 0, 0, 0, 0, 6, 0, 0,
       {"all 101", "led 1 2 11", "led 1 3 11", "led 1 5 11"}},
      {"test mode", &kLive, 1, 0, 0, 1, 0, 0, 6, 0, 0, {}},
      {"call monitor on channel 6", &kCall, 1, 6, 0, 0, 0, 0, 6, 0, 0, {"all 101", "led 1 6 11"}},
      {"call monitor sequencing", &kCall, 1, 255, 4, 0, 0, 0, 6, 0, 0, {"all 101", "led 1 4 11"}},
      {"sequence", &kSeq, 1, 0, 0, 0, 0, 0, 6, 0, 0, {}},
      {"playback, 2 windows from index 1", &kLive, 1, 0, 0, 0, 0, 0, 6, 0, (2u << 16) | (1u << 20),
       {"all 101", "led 1 6 11", "led 1 5 11"}},
      {"IP-camera page", &kLive, 0, 0, 0, 0, 4, 1, 6, 0, 0, {"all 101", "led 1 1 11"}},
      {"spot 1 steered with the box", &kLive, 1, 0, 0, 0, 0, 0, 9, 1, 0, {"all 101", "led 1 11 11"}},
      {"spot 1 without the box", &kSeq, 1, 0, 0, 0, 0, 0, 9, 0, 0, {}},
  };
  for (const Case& c : cases) {
    md.cur_state = c.st;
    md.sp_mode_idx = c.sp;
    pCfg->raw[kCfgCallMonCh] = static_cast<uint8_t>(c.call_ch);
    pCfg->raw[kCfgCallMonSeqCh] = static_cast<uint8_t>(c.call_seq_ch);
    sd->test_mode = static_cast<uint8_t>(c.test_mode);
    sd->total_ipcam = static_cast<int8_t>(c.ipcams);
    md.ipcam_page = static_cast<uint32_t>(c.ip_page);
    sd->call_sel = c.sel;
    box = c.box;
    sd->pb_disp = c.pb;
    DVR_UpdateChKeyLed(sd);
    EXPECT_EQ(TakeLog(), c.want) << c.what;
  }
  // TearDown does not put these three back, so they are cleared here.
  sd->test_mode = 0;
  sd->pb_disp = 0;
  sd->total_ipcam = 0;
}

}  // namespace
