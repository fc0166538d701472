// ctest-labels: core
#include "core/rec_sched_ctl.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "board/ah8xx.h"
#include "board/board_ioc.h"
#include "board/main_board.h"
#include "board/main_board_requests.h"
#include "board/spi_dsp.h"
#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/state/state_desc.h"
#include "core/alarm_ops.h"
#include "core/alarm_out.h"
#include "core/board_requests.h"
#include "core/config_accessors.h"
#include "core_ops_reset.h"
#include "hal/hal.h"
#include "sim/ah8xx_device.h"
#include "sim/board.h"
#include "sim/board_prepare.h"
#include "sim/dsp_board_device.h"
#include "sim/mem_window.h"
#include "store/rec_sched.h"
#include "test_util.h"

namespace {

// Drives DVR_RecSchedControl against simulated DSP boards, encoder chips and a main board, and
// checks what one schedule window turns into. The fixture builds the whole device state in SetUp,
// a test stores a window through Apply or by calling the control with a mode, and the results are
// read back from the packet, ioctl and board-request traces or from the masks in the state
// descriptor. Traces and counters pile up between calls, so a test clears them just before the
// call it measures. The state descriptor, configuration block and hook tables are global, which is
// why TearDown puts them back.
constexpr int kCh = 8;
std::vector<std::string> g_out;  // relay and LED writes in order
// Counts calls of the copy-menu hook. It sits at namespace scope, like the output list, because
// the hook lambdas capture nothing and can reach only globals.
int g_copy_options = 0;

// Gives each channel its own quality in each table, so a bit rate read back tells both the channel
// and the table it came from: channel 1 has 11 normally and 41 in an event. With the default rate
// of 0 a channel has no frame rate at all.
rec_sched_entry Always(int index, uint8_t rate = 0) {
  rec_sched_entry w{};
  w.index = static_cast<uint8_t>(index);
  w.type = 3;
  for (int c = 0; c < 16; ++c) {
    w.normal_quality[c] = static_cast<uint8_t>(10 + c);
    w.event_quality[c] = static_cast<uint8_t>(40 + c);
    w.normal_rate[c] = rate;
    w.event_rate[c] = rate;
  }
  return w;
}

class rec_sched_ctl : public ::testing::Test {
 protected:
  void SetUp() override {
    memset(pCfg->raw, 0, kDVRConfigSize);
    ResetCoreOps();
    CORE_ResetRecSchedCtlOps();
    // The files under the temporary root must exist before SIM_ReloadSettings reads them; the
    // asserts below rely on the two boards and two chips set here.
    testutil::WriteFile(root_ / "board/settings", "dsp.boards = 2\nah8xx.chips = 2\nah8xx.kind = 3\n");
    SIM_PrepareRoot(root_.path());
    SIM_ReloadSettings();
    ASSERT_EQ(SIM_RegisterDevices(), 0);
    SIM_RegisterMemWindow();
    SIM_DspReset();
    int kinds[kSpiMaxBoards] = {};
    table_.count = SPI_ScanPciBoards(kinds);
    ASSERT_EQ(table_.count, 2);
    for (int b = 0; b < table_.count; ++b) {
      table_.kinds[b] = kinds[b];
      // Empty callbacks stand in for the open and restart work, so bringing up a slot does nothing
      // beyond the SPI layer itself.
      for (tSpiDevSlot& d : table_.board[b].dev) d.open_cb = d.restart_cb = [](tSpiDspInfo*) {};
    }
    ASSERT_EQ(SPI_Init(&table_), 0);
    // Waits for one ready bit per board: 3 is bits 0 and 1. Tests send packets at once, so they
    // must not start earlier.
    ASSERT_TRUE(testutil::WaitUntil([] { return SPI_QueryDspReady() == 3u; }));

    sd = DVR_GetStateDesc();
    sd->vstd = 0;
    sd->total_chnr = kCh;
    sd->TotalChNum = kCh;
    sd->TotalChips = 1;
    sd->Chipsets = 1;
    // One bit per analog channel: (1 << 8) - 1 is 0xFF.
    sd->analog_mask = (1u << kCh) - 1;
    sd->ipcam_mask = 0;
    sd->enc_kind = 3;
    sd->evt_state = tEvtState{};
    // The schedule code writes the applied window through this pointer into the fixture's own
    // member, where tests can read it.
    sd->curr_sched = &cur_;
    sd->manual_rec_mode = 0;
    sd->system_ready = 0;
    sd->brand_id = 0;
    sd->cur_mon = 0;
    sd->sched_det_off = 0;
    sd->det_active_mask = 0;
    sd->not_rec_mask = 0;
    // Starts with bits outside the low two set, so a test can tell that applying a window leaves
    // them alone.
    sd->rec_mode_word = 0xA0;
    for (int i = 0; i < 8; ++i) {
      sd->enc_t1[i] = static_cast<uint8_t>(i + 1);
      sd->enc_t2[i] = static_cast<uint8_t>(i + 2);
    }
    sd->enc_max_rate = 50;
    sd->enc_hvbr[0] = 10;
    sd->enc_hvbr[1] = 2;
    sd->enc_cap = 1;
    for (int c = 0; c < 32; ++c) sd->rec_chcode[c] = static_cast<uint8_t>(c);
    rec_sched_init(sd, 0x7F7F7F7F, 0);
    ASSERT_EQ(Ah8xxChipNr(nullptr), 2);
    ASSERT_EQ(Ah8xxEncInit(sd), 0);
    // Drops the requests made by the encoder set-up, so that traces hold only what a test causes.
    SIM_Ah8xxReset();

    // Opened as the start-up opens it: the schedule must reach that device.
    fd_ = DVR_OpenMainBoardDevice();
    ASSERT_GE(fd_, 0);
    // Opening the device may itself leave requests behind; clearing after the open keeps them out
    // of the counts.
    SIM_ClearCoreBoardRequests();
    ALARM_ResetOutputs();
    RecDiskFull = 0;
    HdState = 0;
    g_out.clear();
    g_copy_options = 0;
    // Must come after ResetCoreOps, which would otherwise undo these hooks.
    CORE_AlarmDevOps()->fpga_set_relay = [](int a, int b, int c) {
      g_out.push_back("relay " + std::to_string(a) + std::to_string(b) + std::to_string(c));
    };
    CORE_AlarmDevOps()->fpga_set_led_copy = [](int mon, int on) {
      g_out.push_back("copy " + std::to_string(mon) + " " + std::to_string(on));
    };
    CORE_RecSchedCtlOps()->set_copy_menu_options = [] { ++g_copy_options; };
    // Pins the clock, so which window holds cannot change while a test runs.
    CLK_FakeEnable({1700000000, 0});
  }
  void TearDown() override {
    CLK_FakeDisable();
    DVR_CloseMainBoardDevice();
    Ah8xxEncClose();
    if (gSpiPtr) SPI_Destroy();
    gSpiPtr = nullptr;
    SIM_DspReset();
    ResetCoreOps();
    CORE_ResetRecSchedCtlOps();
    ALARM_ResetOutputs();
    // The descriptor outlives the fixture, so the pointer to cur_ has to go before that member is
    // destroyed.
    sd->curr_sched = nullptr;
    memset(pCfg->raw, 0, kDVRConfigSize);
  }
  // Stores w as the only window and applies it.
  void Apply(const rec_sched_entry& w, int mode = 0) {
    // Windows are looked up in index order, so a window 0 left from an earlier loop row would hold
    // before window 1 or 2.
    for (int i = 0; i < kRecSchedWindows; ++i) rec_sched_clear_window(i);
    // The control takes a pointer to a mutable entry; the copy keeps the caller's window
    // unchanged.
    rec_sched_entry copy = w;
    ASSERT_EQ(DVR_RecSchedControl(&copy, mode), 0);
  }
  // The last packet of code on board b for stream.
  std::array<uint8_t, 256> LastPacket(int b, int code, int stream_at) {
    // Stays all zero when no packet matches, so callers check the code byte before they trust the
    // rest.
    std::array<uint8_t, 256> last{};
    for (const auto& p : SIM_DspState(b).packets)
      if (p[1] == code && p[stream_at] == 0) last = p;
    return last;
  }
  // {ctrl id, channel, value} of every S_CTRL, and the channel-mode words.
  std::vector<std::vector<uint32_t>> Ctrls(uint32_t id) {
    std::vector<std::vector<uint32_t>> out;
    // Keeps trace order. Each result holds two words, the channel from byte 8 and the value from
    // byte 12, so rc[0][1] is the value of the first request.
    for (const SimAhRequest& r : SIM_Ah8xxTrace())
      if (r.word == kAIDIOC_S_CTRL && rd_be32(r.arg.data(), 0) == id)
        out.push_back({rd_be32(r.arg.data(), 8), rd_be32(r.arg.data(), 12)});
    return out;
  }
  std::vector<uint32_t> ChModes() {
    std::vector<uint32_t> out;
    for (const SimAhRequest& r : SIM_Ah8xxTrace())
      if (r.word == kAIDIOC_CH_MODE) out.push_back(rd_be32(r.arg.data(), 0));
    return out;
  }
  std::vector<SimBoardRequest> Requests(uint32_t word) {
    std::vector<SimBoardRequest> out;
    for (const SimBoardRequest& q : SIM_CoreBoardRequests())
      if (q.word == word) out.push_back(q);
    return out;
  }

  testutil::TempRoot root_;
  tSpiTable table_{};
  StateDesc* sd = nullptr;
  // Holds the window last applied, not the one last stored.
  rec_sched_entry cur_{};
  int fd_ = -1;
};

// One channel per frame-rate class: what every board holds for stream 0.
TEST_F(rec_sched_ctl, GoldenEncoderTablesPerRateClass) {
  // f:              0  1  3  7  11  14  20  30
  const uint8_t f[kCh] = {0, 1, 3, 7, 11, 14, 20, 30};
  // The two capability values differ only in the third byte for rates 7 and 11: 0 and 0 become 3
  // and 4.
  struct Case {
    int cap;
    uint8_t a[kCh], b[kCh];
  } cases[] = {
      {1, {2, 2, 6, 12, 20, 30, 72, 72}, {0, 0, 0, 0, 0, 5, 8, 8}},
      {2, {2, 2, 6, 12, 20, 30, 72, 72}, {0, 0, 0, 3, 4, 5, 8, 8}},
  };
  rec_sched_entry w = Always(0);
  for (int c = 0; c < kCh; ++c) w.normal_rate[c] = f[c];
  w.normal_quality[7] = 200;  // above the maximum: clipped to 50
  Apply(w);
  for (const Case& k : cases) {
    // Changed after the window was applied, so the new tables can come only from the mode 4 call
    // below.
    sd->enc_cap = static_cast<uint8_t>(k.cap);
    ASSERT_EQ(DVR_RecSchedControl(nullptr, 4), 0);  // the Event Setup page: no window check
    for (int b = 0; b < 2; ++b) {
      SimDspState s = SIM_DspState(b);
      // Three-byte channel entries start at byte 2; sixteen of them end at 2 + 3 * 16 = 50, where
      // the stream number is read.
      auto p6 = LastPacket(b, 6, 50);
      ASSERT_EQ(p6[1], 6) << b;
      for (int c = 0; c < kCh; ++c) {
        EXPECT_EQ(s.rates[0][c], f[c]) << "cap " << k.cap << " ch " << c;
        const uint32_t q = c == 7 ? 50 : 10 + c;
        // Channel 1 has quality 11, so 11 * 8 = 88, shifted by 10 gives 90112. Channel 0 has rate
        // 0 and must get no bit rate whatever its quality.
        EXPECT_EQ(s.bps[0][c], f[c] ? (q * 8) << 10 : 0u) << "ch " << c;
        EXPECT_EQ(p6[2 + 3 * c], c);
        EXPECT_EQ(p6[3 + 3 * c], k.a[c]) << "cap " << k.cap << " ch " << c;
        EXPECT_EQ(p6[4 + 3 * c], k.b[c]) << "cap " << k.cap << " ch " << c;
      }
    }
  }
}

// Events pick the event quality through the trigger bytes.
TEST_F(rec_sched_ctl, EventQualityFollowsTheTrigger) {
  rec_sched_entry w = Always(0, 5);
  w.event_trigger[0] = 1;  // alarm
  w.event_trigger[1] = 2;  // motion
  w.event_trigger[2] = 2;  // motion, but only an alarm comes
  // 0x5 raises the alarm on channels 0 and 2, and the motion word below covers channel 1 alone.
  // Channel 2 waits for motion, so it keeps its normal quality of 12.
  sd->evt_state.alarm = 0x5;
  sd->evt_state.motion = 0x2;
  Apply(w);
  SimDspState s = SIM_DspState(0);
  EXPECT_EQ(s.bps[0][0], (40u * 8) << 10);
  EXPECT_EQ(s.bps[0][1], (41u * 8) << 10);
  EXPECT_EQ(s.bps[0][2], (12u * 8) << 10);
}

// Mode 2 returns -1 both when no window holds and when the holding one is already applied. Mode 0
// stores and applies in one call, so the mode 2 calls after it find nothing new to do, while
// storing the same window again applies it again.
TEST_F(rec_sched_ctl, SameWindowRepeatsOnlyAfterItIsStoredAgain) {
  rec_sched_entry w = Always(3, 5);
  EXPECT_EQ(DVR_RecSchedControl(nullptr, 2), -1);  // no window holds
  EXPECT_EQ(DVR_RecSchedControl(&w, 0), 0);
  EXPECT_EQ(DVR_RecSchedControl(nullptr, 2), -1);
  EXPECT_EQ(DVR_RecSchedControl(nullptr, 2), -1);
  EXPECT_EQ(DVR_RecSchedControl(&w, 0), 0);
  EXPECT_EQ(DVR_RecSchedControl(nullptr, 2), -1);
  EXPECT_EQ(DVR_RecSchedControl(&w, 1), -1);  // cleared: nothing holds
}

// A channel watched only at night loses detection when window 2 takes over.
TEST_F(rec_sched_ctl, NightOnlyDetectionTurnsOffInWindowTwo) {
  // Channel 0 has only bit 22 set, which counts in window 1 but not in window 2. Channel 1 has
  // bits 20 to 22 and keeps detection in both.
  wr_be32(DVR_GetCamCfg(0), 0, 1u << 22);
  wr_be32(DVR_GetCamCfg(1), 0, 7u << 20);
  rec_sched_entry night = Always(1, 5), day = Always(2, 5);
  Apply(day);
  SIM_ClearCoreBoardRequests();
  // Called directly because Apply would clear window 2, which must stay stored to take over later.
  ASSERT_EQ(DVR_RecSchedControl(&night, 0), 0);  // window 1 holds before window 2
  EXPECT_EQ(sd->det_active_mask.load() & 3u, 3u);
  std::vector<SimBoardRequest> q = Requests(kReqChSchedState);
  ASSERT_EQ(q.size(), size_t(kCh));
  SIM_ClearCoreBoardRequests();
  // Mode 1 clears the entry with this index; it returns 0 here because another window still holds,
  // unlike the case where none is left.
  ASSERT_EQ(DVR_RecSchedControl(&night, 1), 0);  // window 2 holds again
  EXPECT_EQ(sd->det_active_mask.load() & 3u, 2u);
  q = Requests(kReqChSchedState);
  ASSERT_EQ(q.size(), size_t(kCh));
  // The channel is in the upper half and its detection state in the lower, so channel 1 switched
  // on reads 0x10001.
  EXPECT_EQ(rd_be32(q[0].payload.data(), 0), 0u << 16 | 0u);
  EXPECT_EQ(rd_be32(q[1].payload.data(), 0), 1u << 16 | 1u);
}

// A set bit means the channel is not recorded. With events only, an alarm on channel 2 (0x04) and
// motion on channel 3 (0x08) leave 0xFF without 0x0C, which is 0xF3. A full disk, a hold or
// stopped disks set all eight bits whatever the schedule says.
TEST_F(rec_sched_ctl, NotRecordingMask) {
  struct Case {
    const char* what;
    uint32_t rec_mode;
    uint32_t alarm, motion;
    int disk_full, hold, hd_state;
    uint32_t ipcam;
    uint32_t want;
  } cases[] = {
      {"all record but the channel without a rate", 0, 0, 0, 0, 0, 0, 0, 0x01},
      {"an IP camera records without a rate", 0, 0, 0, 0, 0, 0, 0x01, 0x00},
      {"event only: only channels in event", 4, 0x04, 0x08, 0, 0, 0, 0, 0xF3},
      {"event only without events", 4, 0, 0, 0, 0, 0, 0, 0xFF},
      {"disk full", 0, 0, 0, 1, 0, 0, 0, 0xFF},
      {"recording held", 0, 0, 0, 0, 2, 0, 0, 0xFF},
      {"disks stopped", 0, 0, 0, 0, 0, -1, 0, 0xFF},
  };
  rec_sched_entry w = Always(0, 5);
  w.normal_rate[0] = w.event_rate[0] = 0;
  // Value 3 joins the alarm bit 1 and the motion bit 2, so either kind of event counts.
  for (int c = 0; c < kCh; ++c) w.event_trigger[c] = 3;
  for (const Case& k : cases) {
    // Every input is written in each row, so nothing carries over from the row before.
    wr_be32(pCfg->raw, kCfgRecMode, k.rec_mode);
    sd->evt_state.alarm = k.alarm;
    sd->evt_state.motion = k.motion;
    RecDiskFull = k.disk_full;
    sd->manual_rec_mode = k.hold;
    HdState = k.hd_state;
    sd->ipcam_mask = k.ipcam;
    Apply(w);
    EXPECT_EQ(sd->not_rec_mask.load(), k.want) << k.what;
  }
  // The last row leaves -1 here, and TearDown does not reset it.
  HdState = 0;
}

TEST_F(rec_sched_ctl, WindowReachesTheBoardWithModeBitsLedAndRelays) {
  struct Case {
    int index, event_only;
    uint32_t rec_mode;
    int brand;
    uint32_t bits;
    const char* led;
    int copy_options;
  } cases[] = {
      {0, 1, 0x80, 254, 2, "copy 0 1", 1},
      {1, 0, 0x80, 0, 1, "copy 0 1", 0},
      {2, 1, 0x00, 5, 3, "copy 0 0", 0},
  };
  for (const Case& k : cases) {
    rec_sched_entry w = Always(k.index, 5);
    w.event_only = static_cast<uint8_t>(k.event_only);
    wr_be32(pCfg->raw, kCfgRecMode, k.rec_mode);
    sd->brand_id = static_cast<uint32_t>(k.brand);
    // Each row must start with empty records, since exactly one window request and two outputs are
    // expected from it.
    SIM_ClearCoreBoardRequests();
    g_out.clear();
    g_copy_options = 0;
    Apply(w);
    std::vector<SimBoardRequest> q = Requests(kHX320_SCHED_WINDOW);
    ASSERT_EQ(q.size(), 1u);
    ASSERT_EQ(q[0].payload.size(), sizeof(rec_sched_entry));
    EXPECT_EQ(memcmp(q[0].payload.data(), &cur_, sizeof(cur_)), 0);
    EXPECT_EQ(cur_.index, k.index);
    // The low two bits are replaced, not added to: the first row gives 0xA2 and the second 0xA1,
    // so bit 1 has to be cleared again.
    EXPECT_EQ(sd->rec_mode_word.load(), 0xA0u | k.bits);
    // The LED is written before the relay, and the order is part of the check. For the relay only
    // the prefix is compared, not its arguments.
    ASSERT_EQ(g_out.size(), 2u);
    EXPECT_EQ(g_out[0], k.led);
    EXPECT_EQ(g_out[1].rfind("relay ", 0), 0u);
    EXPECT_EQ(g_copy_options, k.copy_options) << k.brand;
  }
  // The console shows the window as the board got it.
  std::vector<std::string> reply;
  ASSERT_EQ(SIM_Execute("core-requests", &reply), 0);
  std::string hex;
  for (size_t i = 0; i < sizeof(cur_); ++i) {
    char b[3];
    snprintf(b, sizeof(b), "%02x", reinterpret_cast<const uint8_t*>(&cur_)[i]);
    hex += b;
  }
  bool seen = false;
  // The request word and its space take 11 characters, so the hex bytes start at offset 11.
  // Requests were cleared in each row, so this is the last row's window.
  for (const std::string& line : reply)
    if (line.rfind("0x405C4451 ", 0) == 0) seen = line.substr(11) == hex;
  EXPECT_TRUE(seen);
}

// Mode 3 still updates the encoders but must leave board requests, mode word, LED and relays
// alone. The test changes the record mode, an alarm and the detection bits first, so a call that
// went too far would have something new to send.
TEST_F(rec_sched_ctl, ModeThreeStopsBeforeTheBoardAndTheOutputs) {
  rec_sched_entry w = Always(0, 5);
  w.event_trigger[0] = 1;
  Apply(w);
  SIM_ClearCoreBoardRequests();
  g_out.clear();
  // A marker value that no mode bits joined to 0xA0 could produce.
  sd->rec_mode_word = 0x55;
  wr_be32(pCfg->raw, kCfgRecMode, 0x80);
  sd->evt_state.alarm = 1;
  const size_t before = SIM_DspState(0).packets.size();
  wr_be32(DVR_GetCamCfg(0), 0, 7u << 20);
  EXPECT_EQ(DVR_RecSchedControl(nullptr, 3), 0);
  EXPECT_TRUE(SIM_CoreBoardRequests().empty());
  EXPECT_EQ(sd->rec_mode_word.load(), 0x55u);
  EXPECT_TRUE(g_out.empty());
  EXPECT_GT(SIM_DspState(0).packets.size(), before);  // the encoders still follow the event
  EXPECT_EQ(SIM_DspState(0).bps[0][0], (40u * 8) << 10);
}

// Each non-zero configuration word is a 2 shifted to some bit: 0x0002 by 0, 0x0020 by 4, 0x2000 by
// 12 and 0x0800 by 10. Mode 2 is expected only when that position belongs to the row's window and
// event state, so 0x0020 works for window 1 normally but gives mode 1 in an event. A record preset
// also gives mode 1.
TEST_F(rec_sched_ctl, Ah8xxModesAndRateControl) {
  struct Case {
    const char* what;
    int index;
    uint32_t rec_mode;
    uint16_t rec_cfg;  // word at byte 6 of channel 0's record configuration
    bool alarm;
    uint8_t hybrid_on;
    uint32_t hv2;
    uint32_t mode;  // channel 0's mode
    uint32_t rc;    // channel 0's rate-control type: 1 constant, 2 hybrid
  } cases[] = {
      {"window 0 field 0", 0, 0, 0x0002, false, 0, 2, 2, 1},
      {"window 1 normal", 1, 0, 0x0020, false, 0, 2, 2, 1},
      {"window 1 in event", 1, 0, 0x2000, true, 0, 2, 2, 1},
      {"window 1 in event, field 4 only", 1, 0, 0x0020, true, 0, 2, 1, 1},
      {"window 4 in event", 4, 0, 0x0800, true, 0, 2, 2, 1},
      {"record preset set", 0, 3, 0x0002, false, 0, 2, 1, 1},
      {"hybrid", 0, 0, 0, false, 1, 2, 1, 2},
      {"hybrid with value 2 zero", 0, 0, 0, false, 1, 0, 1, 1},
  };
  for (const Case& k : cases) {
    rec_sched_entry w = Always(k.index, 7);
    w.event_trigger[0] = 1;
    sd->evt_state.alarm = k.alarm ? 1 : 0;
    wr_be32(pCfg->raw, kCfgRecMode, k.rec_mode);
    wr_be16(DVR_GetCamRecCfg(0), 6, k.rec_cfg);
    pCfg->raw[kCfgCbrVbr] = k.hybrid_on;
    // Hybrid control needs both the switch and a non-zero second value; with zero the type falls
    // back to 1.
    sd->enc_hvbr[1] = k.hv2;
    SIM_Ah8xxReset();
    Apply(w);
    std::vector<uint32_t> modes = ChModes();
    ASSERT_EQ(modes.size(), size_t(kCh)) << k.what;
    // Channel, mode and frame rate share one word: channel 0 in mode 2 at rate 7 is 0x207.
    EXPECT_EQ(modes[0], (0u << 16) | (k.mode << 8) | 7u) << k.what;
    auto rc = Ctrls(AH_CID_VENC_RC_TYPE);
    ASSERT_EQ(rc.size(), size_t(kCh)) << k.what;
    EXPECT_EQ(rc[0][1], k.rc) << k.what;
  }
}

// Two callers at once: the record threads never see a half-built mask.
TEST_F(rec_sched_ctl, ConcurrentCallsLeaveConsistentMasks) {
  rec_sched_entry w = Always(0, 5);
  // No events are set, so the zero normal rate alone keeps channels 6 and 7 out: bits 6 and 7 make
  // 0xC0.
  w.normal_rate[6] = w.normal_rate[7] = 0;
  wr_be32(DVR_GetCamCfg(2), 0, 7u << 20);
  Apply(w);
  ASSERT_EQ(sd->not_rec_mask.load(), 0xC0u);
  ASSERT_EQ(sd->det_active_mask.load(), 0x04u);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  // Both callers recompute the same window, so the masks have one correct value throughout and any
  // other value seen is a mask caught while being built.
  std::thread watcher([&] {
    while (!stop) {
      if (sd->not_rec_mask.load() != 0xC0u || sd->det_active_mask.load() != 0x04u) ++bad;
    }
  });
  auto caller = [](int mode) {
    for (int i = 0; i < 40; ++i) DVR_RecSchedControl(nullptr, mode);
  };
  std::thread t3(caller, 3), t4(caller, 4);
  // Both callers finish before the watcher is told to stop, so it is running for as long as they
  // are.
  t3.join();
  t4.join();
  stop = true;
  watcher.join();
  EXPECT_EQ(bad.load(), 0);
  SimDspState s = SIM_DspState(1);
  for (int c = 0; c < kCh; ++c) EXPECT_EQ(s.rates[0][c], c >= 6 ? 0 : 5) << c;
}

}  // namespace
