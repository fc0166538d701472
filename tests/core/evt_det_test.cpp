// ctest-labels: core
#include <gtest/gtest.h>
#include <pthread.h>

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "board/board_up_ops.h"
#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/state/state_desc.h"
#include "core/alarm_ops.h"
#include "core/alarm_out.h"
#include "core/evt_det.h"
#include "core/evt_ring.h"
#include "core/net_ops.h"
#include "core/pb_ops.h"
#include "core/ui_ops.h"
#include "core/web_dome.h"
#include "core_ops_reset.h"
#include "net/mail.h"
#include "test_util.h"

namespace {

// Runs the real EvtDetThread against stubbed relays, LED, mail, schedule, hub and network alerts,
// and checks what each event record makes it do. A test sets up config and state, calls Start,
// hands over records with Feed and reads the logged calls back through Calls. The stubs run on the
// detection thread, so the logs are guarded by g_mu, and g_cycles tells Feed when a record has
// been acted on. Stop must join the thread before hooks or ring are reset. The last tests call the
// mask and alert body helpers directly, without a thread.
std::mutex g_mu;
std::atomic<int> g_cycles;  // one relay write per processed record
std::vector<std::string> g_calls;
std::vector<std::array<uint8_t, kEvtAlertBody>> g_alerts;
std::vector<int> g_alert_kinds;
int g_mails;

void Call(const std::string& s) {
  std::lock_guard<std::mutex> l(g_mu);
  g_calls.push_back(s);
}

class evt_det : public ::testing::Test {
 protected:
  void SetUp() override {
    memset(pCfg->raw, 0, kDVRConfigSize);
    ResetCoreOps();
    ALARM_ResetOutputs();
    EVT_ResetRing();
    ProgExit = 0;
    g_cycles = 0;
    g_calls.clear();
    g_alerts.clear();
    g_alert_kinds.clear();
    g_mails = 0;
    sd->total_chnr = 8;
    sd->TotalChNum = 8;
    sd->total_ipcam = 0;
    sd->model_id = 96;
    sd->brand_id = 0;
    sd->test_mode = 0;
    sd->start_time = 0;
    sd->monbits_on = 0;
    // The thread finds new events by comparing with the previous state, so bits left from an
    // earlier test would hide them.
    sd->evt_state = tEvtState{};
    sd->system_ready = 1;
    wr_be32(pCfg->raw, kCfgWord2104, 0x4);
    strcpy(reinterpret_cast<char*>(pCfg->raw + kCfgMailTo), "ops@example.org");
    CORE_PbDevOps()->SPI_QueryDspReady = [] { return 1u; };
    // The call is logged before the counter goes up, so a test woken by g_cycles already finds the
    // relay entry.
    CORE_AlarmDevOps()->fpga_set_relay = [](int a, int b, int c) {
      Call("relay " + std::to_string(a) + std::to_string(b) + std::to_string(c));
      ++g_cycles;
    };
    CORE_AlarmDevOps()->fpga_set_status_led7 = [](int on) { Call("led " + std::to_string(on)); };
    CORE_AlarmDevOps()->Mail_AddQueue = [](const MailContent*) {
      std::lock_guard<std::mutex> l(g_mu);
      ++g_mails;
      return 0;
    };
    CORE_AlarmDevOps()->DVR_RecSchedControl = [](rec_sched_entry*, int mode) {
      Call("sched " + std::to_string(mode));
      return 0;
    };
    BOARD_UpOps()->Update_RecSchedule = [] {
      Call("update");
      return 0;
    };
    CORE_AlarmUiOps()->AlarmHub_SetOutput = [](int, uint32_t, uint32_t out, int, int, int) {
      char b[32];
      snprintf(b, sizeof b, "hub %04x", out);
      Call(b);
      return 0;
    };
    CORE_NetOps()->Alert_BuildnAdd_tAlertAlarmStruct = [](int, int kind, uint8_t* body,
                                                          const void*, int) {
      std::lock_guard<std::mutex> l(g_mu);
      std::array<uint8_t, kEvtAlertBody> b;
      memcpy(b.data(), body, b.size());
      g_alerts.push_back(b);
      g_alert_kinds.push_back(kind);
      return 0;
    };
  }
  void TearDown() override {
    // The thread goes first, since it still uses the hooks and the ring that are reset next.
    Stop();
    ResetCoreOps();
    ALARM_ResetOutputs();
    EVT_ResetRing();
    sd->system_ready = 0;
    sd->test_mode = 0;
    memset(pCfg->raw, 0, kDVRConfigSize);
  }
  void Start() {
    ASSERT_EQ(pthread_create(&th_, nullptr, EvtDetThread, sd), 0);
    running_ = true;
  }
  // Sets the flag, wakes the thread in case it waits on an empty ring, then joins it. ProgExit is
  // cleared only after the join, so that the thread cannot miss it and a later Start does not
  // leave at once. Without a running thread it does nothing, so TearDown can call it after a test
  // that stopped by itself.
  void Stop() {
    if (!running_) return;
    ProgExit = kExitTypeExit;
    EVT_Wake(sd);
    pthread_join(th_, nullptr);
    running_ = false;
    ProgExit = 0;
  }
  // Queues a record and waits until the thread has acted on it.
  void Feed(const tEvtState& r) {
    // Read before the put, because the thread may finish the record before the wait begins and the
    // count would then be one too high.
    int want = g_cycles.load() + 1;
    EVT_PutState(sd, &r);
    ASSERT_TRUE(testutil::WaitUntil([&] { return g_cycles.load() >= want; }));
  }
  std::vector<std::string> Calls(const char* prefix) {
    std::lock_guard<std::mutex> l(g_mu);
    // Matches are collected under the lock into a copy, so callers can compare it while the thread
    // goes on logging. Only entries that begin with the prefix count.
    std::vector<std::string> v;
    for (auto& s : g_calls)
      if (s.rfind(prefix, 0) == 0) v.push_back(s);
    return v;
  }
  void Cam(int ch, uint32_t w0) { wr_be32(pCfg->raw, CFG_CamRecOff(ch), w0); }
  StateDesc* sd = DVR_GetStateDesc();
  pthread_t th_{};
  bool running_ = false;
};

TEST_F(evt_det, AnAlarmHeldAnHourMailsAndAlertsOnceAndOnlyBrand4AlertsItsEnd) {
  // Of the three equal records the first alone has a new bit, so it brings the one mail and the
  // alert of kind 0. The empty record ends the alarm, which brand 4 reports as kind 1.
  for (uint32_t brand : {0u, 4u}) {
    sd->brand_id = brand;
    g_mails = 0;
    g_alert_kinds.clear();
    Start();
    tEvtState on{}, off{};
    on.alarm = 0x2;
    Feed(on);
    Feed(on);  // the same state again, as after a dropped record
    Feed(on);
    Feed(off);
    // After the join the last record is fully handled and the results can be read without the
    // lock.
    Stop();
    EXPECT_EQ(g_mails, 1) << "brand " << brand;
    std::vector<int> want = brand == 4 ? std::vector<int>{0, 1} : std::vector<int>{0};
    EXPECT_EQ(g_alert_kinds, want) << "brand " << brand;
    // Relays, hub and LED are rewritten from every record.
    EXPECT_EQ(Calls("hub").size(), Calls("relay").size());
    EXPECT_EQ(Calls("led").size(), Calls("relay").size());
    g_calls.clear();
    g_cycles = 0;
  }
}

// The first record leaves video loss at 0 and reapplies the schedule, the second changes it to 4
// and runs the builder, and the third repeats 4 and reapplies the schedule again. That makes two
// schedule calls and one update.
TEST_F(evt_det, VideoLossChangesRerunTheBuilderOtherRecordsReapplyTheSchedule) {
  Start();
  tEvtState a{}, b{};
  a.motion = 1;
  b.motion = 1;
  b.vloss = 4;
  Feed(a);
  Feed(b);
  Feed(b);
  EXPECT_EQ(Calls("sched"), (std::vector<std::string>{"sched 3", "sched 3"}));
  EXPECT_EQ(Calls("update").size(), 1u);
}

// The display and the record thread read the channel state block: it shows
// the board's state from the first pass (the start-up leaves every channel
// lost) and then each record, block-out channels without motion.
TEST_F(evt_det, TheChannelStateFollowsTheBoardFromTheFirstPass) {
  sd->ch_state = tChStateBlock{};
  // Differs from the board's empty state, so the first pass sees a change and runs the builder
  // once. That call is what the test waits for, as no record has been fed yet.
  sd->ch_state.vloss_mask = 0xFFFF;
  Cam(5, 0x00800000);
  Start();
  ASSERT_TRUE(testutil::WaitUntil([&] { return Calls("update").size() == 1; }));
  EXPECT_EQ(sd->ch_state.vloss_mask, 0u);
  struct Case { uint32_t vloss, alarm, motion, motion_kept; };
  // Channel 5 is set to block-out above, so motion 0x22 (channels 1 and 5) is kept as 0x2. Loss
  // and alarm bits pass unchanged.
  for (const Case& c : {Case{0x8, 0x1, 0x22, 0x2}, Case{0, 0, 0, 0}, Case{0xFF, 0x80, 0x1, 0x1}}) {
    tEvtState r{};
    r.vloss = c.vloss;
    r.alarm = c.alarm;
    r.motion = c.motion;
    Feed(r);
    EXPECT_EQ(sd->ch_state.vloss_mask, c.vloss);
    EXPECT_EQ(sd->ch_state.alarm_mask, c.alarm);
    EXPECT_EQ(sd->ch_state.motion_mask, c.motion_kept);
  }
  // SetUp does not touch this block, so it is cleared here for the tests that follow.
  sd->ch_state = tChStateBlock{};
}

TEST_F(evt_det, TheHubSeesTheExceptionsBeforeTheFirstNewOne) {
  Start();
  tEvtState r{};
  r.exception[1] = 0x1;
  r.exception[5] = 0x4;
  Feed(r);
  // The record keeps entries 1 and 5, so entry 3 is the single new one. The expected word 0002 has
  // bit 1 set and neither bit 3 nor bit 5.
  r.exception[3] = 0x2;
  Feed(r);
  std::vector<std::string> hub = Calls("hub");
  ASSERT_EQ(hub.size(), 2u);
  EXPECT_EQ(hub[1], "hub 0002");
}

// Model 6 sets the first relay for every input. Model 96 with 8 channels alternates between two
// relays. With 16 channels the pattern repeats after four inputs: 0 to 2 set one relay each, 3
// sets all three, and 4 starts over with the first.
TEST_F(evt_det, TestModeDrivesTheRelaysFromTheAlarmInputs) {
  sd->test_mode = 1;
  CORE_AlarmUiOps()->ext_io_test_page = [](int) { return 1; };
  struct Case {
    uint32_t model;
    int chnr;
    std::vector<std::string> want;  // alarm inputs 0-4 one at a time
  } cases[] = {
      {6, 8, {"relay 100", "relay 100", "relay 100", "relay 100", "relay 100"}},
      {96, 8, {"relay 100", "relay 010", "relay 100", "relay 010", "relay 100"}},
      {96, 16, {"relay 100", "relay 010", "relay 001", "relay 111", "relay 100"}},
  };
  for (const Case& c : cases) {
    sd->model_id = c.model;
    sd->total_chnr = static_cast<int8_t>(c.chnr);
    g_calls.clear();
    g_cycles = 0;
    Start();
    for (int in = 0; in < 5; ++in) {
      tEvtState r{};
      r.alarm = 1u << in;
      Feed(r);
    }
    Stop();
    EXPECT_EQ(Calls("relay"), c.want) << "model " << c.model << " ch " << c.chnr;
    EXPECT_TRUE(Calls("hub").empty());
  }
}

TEST_F(evt_det, TheThreadLeavesOnTheShutdownsSignal) {
  Start();
  Feed(tEvtState{});
  testutil::MustReturn([&] { Stop(); }, "EvtDetThread's exit");
  // Read after the join, so the thread has had its last chance to clear its own bit.
  EXPECT_FALSE(ThreadStatus.load() & (1u << kThEvt));
}

// Brands 254 and 5 let the inputs settle: records of the first 5 s after the
// start are dropped, and the first one after them counts as new.
TEST_F(evt_det, Brands254And5IgnoreTheFirstFiveSeconds) {
  constexpr time_t kT = 1700000000;
  struct Case {
    uint32_t brand;
    int early_mails;
  } cases[] = {{254, 0}, {5, 0}, {0, 1}};
  tEvtState on{};
  on.alarm = 0x2;
  for (const Case& c : cases) {
    CLK_FakeEnable({kT, 0});
    CLK_FakeAutoAdvance(true);  // the start phase's sleeps move the clock by 1 s
    sd->brand_id = c.brand;
    sd->start_time = kT;
    // Forgets the alarm of the previous case, which would otherwise not count as new.
    sd->evt_state = tEvtState{};
    g_mails = 0;
    g_cycles = 0;
    Start();
    if (c.early_mails) {
      Feed(on);
    } else {
      // A dropped record writes no relay, so Feed would wait in vain; an empty ring shows that the
      // record was taken.
      EVT_PutState(sd, &on);
      ASSERT_TRUE(testutil::WaitUntil([&] { return EVT_Pending(sd) == 0; }));
    }
    Stop();  // the record taken is judged before the thread sees the flag
    EXPECT_EQ(g_mails, c.early_mails) << c.brand;
    EXPECT_EQ(g_cycles.load(), c.early_mails) << c.brand;
    // Ten seconds in nanoseconds, which puts the clock past the 5 s window.
    CLK_FakeAdvance(10'000'000'000LL);
    Start();
    Feed(on);
    Stop();
    // Brands 254 and 5 mail here for the first time. Brand 0 mailed early, and the same alarm is
    // not new to the restarted thread, so its count stays at 1.
    EXPECT_EQ(g_mails, 1) << c.brand;
    // Once the window is over, brands 254 and 5 set the start time to 0; brand 0 leaves it as it
    // was.
    EXPECT_EQ(sd->start_time, c.early_mails ? kT : 0) << c.brand;
    CLK_FakeAutoAdvance(false);
    CLK_FakeDisable();
  }
}

// A camera with an event preset sends its dome there once per new event.
TEST_F(evt_det, NewEventsSendTheirCamerasDomePresetOnce) {
  // Static so that the lambda can reach it without a capture, and therefore emptied at the start
  // of the test.
  static std::vector<std::string> sent;
  sent.clear();
  CORE_DomeOps()->Dome_Decipher = [](const tDomeCall* c) {
    char b[64];
    snprintf(b, sizeof b, "src%d cam%d f%d %d/%d #%d", c->source, c->cam, c->func, c->block[0],
             c->block[1], c->block[8]);
    sent.push_back(b);
    return 0;
  };
  uint8_t* cam = pCfg->raw + CFG_CamRecOff(2);
  // Bytes 40 and 41 come out as the first two block words, and byte 125 is the preset number.
  // Channel 0 has a zero there and sends nothing.
  cam[40] = 3;
  cam[41] = 9;
  cam[125] = 4;
  Start();
  tEvtState on{};
  on.motion = 0x4 | 0x1;  // channel 0 has no preset
  Feed(on);
  Feed(on);
  Stop();
  CORE_ResetDomeOps();
  EXPECT_EQ(sent, std::vector<std::string>{"src6 cam2 f7 3/9 #4"});
}

// Bit 23 is set for camera 1 alone. Motion 0x3 therefore keeps camera 0 (0x1), and block-out 0x3
// keeps camera 1 (0x2). Exception 0x5 after 0x4 leaves 0x1 as new.
TEST(evt_det_masks, CameraBit23PicksBlockOutOverMotion) {
  memset(pCfg->raw, 0, kDVRConfigSize);
  wr_be32(pCfg->raw, CFG_CamRecOff(1), 0x00800000);
  tEvtState cur{}, prev{};
  cur.motion = 0x3;
  cur.blockout = 0x3;
  cur.exception[2] = 0x5;
  prev.exception[2] = 0x4;
  tEvtMasks m;
  EVT_DeriveMasks(cur, prev, 0, 4, &m);
  EXPECT_EQ(m.motion, 0x1u);
  EXPECT_EQ(m.blockout, 0x2u);
  EXPECT_EQ(m.new_motion, 0x1u);
  EXPECT_EQ(m.new_block, 0x2u);
  EXPECT_EQ(m.new_exc[2], 0x1);
  EXPECT_FALSE(m.vloss_changed);
}

TEST(evt_det_masks, TheAlertBodyIsLittleEndianExceptTheExceptions) {
  // The stub prints the format number into the text, so the comparison below also proves that
  // format 5 was asked for.
  BOARD_UpOps()->DVR_GetTimeString = [](int fmt, char* out, int size, time_t*) {
    snprintf(out, static_cast<size_t>(size), "2024/01/10 12:00:00 fmt%d", fmt);
    return 0;
  };
  uint16_t exc[32] = {};
  exc[0] = 0x0102;
  exc[17] = 0x8001;
  exc[18] = 0xFFFF;  // past the body: not written
  // Left unset on purpose of the check: the zero bytes expected below have to be written by
  // EVT_AlertBody.
  uint8_t b[kEvtAlertBody];
  EVT_AlertBody(b, 0x659E8640, 0x0011, 0x0022, 0x0033, 0x0044, 0x0055, exc, 32);
  BOARD_ResetUpOps();
  std::string want_text = "2024/01/10 12:00:00 fmt5";
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b)), want_text);
  EXPECT_EQ(testutil::Hex(b + 28, 20), std::string(40, '0'));
  // The time 0x659E8640 appears low byte first as 40 86 9e 65, followed by the 16-bit masks in the
  // same order.
  EXPECT_EQ(testutil::Hex(b + 48, 20), "40869e65" "1100" "2200" "3300" "4400" "0000" "5500" "00000000");
  EXPECT_EQ(testutil::Hex(b + 68, 4), "01020000");
  // Exceptions start at byte 68 with two bytes each, so entry 17 sits at 68 + 34 = 102 and fills
  // the last two of these four bytes, high byte first.
  EXPECT_EQ(testutil::Hex(b + 100, 4), "00008001");
}

}  // namespace
