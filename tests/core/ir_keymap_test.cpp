// Remote codes to key maps by model and brand, the choice of remote kept in
// the status header of the stand-in EEPROM, and the overlay bits with the
// redraw they hold back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "board/main_board.h"
#include "common/clock.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/config_store.h"
#include "common/state/state_desc.h"
#include "common/system_log.h"
#include "core/ir_keymap.h"
#include "core/osd_redraw.h"
#include "core_ops_reset.h"
#include "sim/board.h"
#include "test_util.h"

namespace {

// Drives remote codes through DVR_IrCodeToKeymap and menu redraws through DVR_RedrawOsd, both of
// which depend on the one shared StateDesc. The fixture sets model, brand, monitor state, channel
// masks and the status header there, and the tests then change the fields they are about. Key maps
// are active low: a pressed key is a cleared bit, so kNone, all ones, means no key. Choosing a
// remote is a mode that lasts from one code to the next, so codes must be sent in order and
// IR_ResetSelect has to run between tests.
constexpr uint32_t kNone = 0xFFFFFFFFu;
// The four states are told apart by their index alone, since the second member is null in each.
constexpr StateRoutine kLive = {kStateLiveIdx, nullptr};
constexpr StateRoutine kMenu = {15, nullptr};
constexpr StateRoutine kListMenu = {12, nullptr};
constexpr StateRoutine kPlayback = {19, nullptr};

class ir_keymap : public ::testing::Test {
 protected:
  void SetUp() override {
    // Zeroed for every test, which also drops the remote id that the EEPROM test writes into it.
    memset(pCfg->raw, 0, kDVRConfigSize);
    ResetCoreOps();
    IR_ResetSelect();
    sd = DVR_GetStateDesc();
    sd->pCfg = pCfg;
    sd->model_id = 96;
    sd->brand_id = 0;
    sd->cur_mon = 0;
    sd->mon[0].cur_state = &kLive;
    sd->first_remote_id = 1;
    sd->syslog_hdr[kHdrRemoteId] = 0;
    // Channel c gets bit 16 + c of the first word. Channel 16 (c = 15) gets bit 31 and also bit 0
    // of the second word, so one case can show that both words are applied.
    for (int c = 0; c < 16; ++c) sd->chkey_mask[c] = {1u << (16 + c), c == 15 ? 1u : 0u};
  }
  void TearDown() override {
    sd->mon[0].cur_state = nullptr;
    IR_ResetSelect();
    sd->syslog_hdr[kHdrRemoteId] = 0;
  }
  std::pair<uint32_t, uint32_t> Map(int code) {
    uint32_t m[2];
    DVR_IrCodeToKeymap(m, code);
    return {m[0], m[1]};
  }
  StateDesc* sd = nullptr;
};

TEST_F(ir_keymap, CodesByModelAndBrand) {
  // On model 96 the brand decides which code a channel key has: 4 is channel 1 for brand 14 but
  // nothing for brand 2, where 132 (128 + 4) is channel 1. Model 9 takes 4 directly, even with
  // brand 2. Code 9 depends on the monitor state instead.
  struct Case {
    const char* what;
    uint32_t model, brand;
    int code;
    const StateRoutine* state;
    uint32_t w0, w1;
  } cases[] = {
      {"brand 14 code 4: channel 1", 96, 14, 4, &kLive, ~(1u << 16), kNone},
      {"brand 2 code 4: nothing", 96, 2, 4, &kLive, kNone, kNone},
      {"brand 2 code 132: channel 1", 96, 2, 132, &kLive, ~(1u << 16), kNone},
      {"model 9 code 4 as received", 9, 2, 4, &kLive, ~(1u << 16), kNone},
      {"channel 16 both words", 9, 0, 31, &kLive, ~(1u << 31), ~1u},
      {"function key 208", 96, 0, 208, &kLive, ~1u, kNone},
      {"158: bit 4", 96, 0, 158, &kLive, ~(1u << 4), kNone},
      {"152 on brand 7", 96, 7, 152, &kLive, ~(1u << 7), kNone},
      {"152 on brand 0: nothing", 96, 0, 152, &kLive, kNone, kNone},
      {"9 in live view: bit 15", 9, 0, 9, &kLive, ~(1u << 15), kNone},
      {"9 in playback: bit 15", 9, 0, 9, &kPlayback, ~(1u << 15), kNone},
      {"9 in a menu: bit 4", 9, 0, 9, &kMenu, ~(1u << 4), kNone},
      {"above 222", 96, 0, 223, &kLive, kNone, kNone},
      {"not in the table", 96, 0, 200, &kLive, kNone, kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sd->model_id = c.model;
    sd->brand_id = c.brand;
    sd->mon[0].cur_state = c.state;
    EXPECT_EQ(Map(c.code), std::make_pair(c.w0, c.w1));
  }
}

// 145 then channel 3 chooses remote id first + 2 and keeps it in the status
// header; keys for a unit with another id are dropped until key 208 (in the
// choosing state) clears the choice.
TEST_F(ir_keymap, ChoosingARemoteIsKeptInTheEepromHeader) {
  testutil::TempRoot root;
  system_log_reset();
  ASSERT_EQ(SIM_RegisterDevices(), 0);
  ASSERT_GE(DVR_OpenMainBoardDevice(), 0);
  tSysLogHeader h{};
  system_log_init(kSysLogSlaveId, &h, 1800000000, 0);
  pCfg->raw[kCfgRemoteId] = 2;  // this unit answers to remote 2

  // One sequence, not separate cases: each row starts from the state the row before left, and
  // `chosen` is the header value after its code. Code 208, a function key elsewhere, gives no key
  // here. It also ends choosing, as the 133 after it passes as a key instead of picking a remote.
  struct Step {
    int code;
    uint32_t w0;
    int chosen;
  } steps[] = {
      {145, kNone, 0},          // choose
      {134, kNone, 3},          // channel 3: remote 1 + 2 = 3
      {154, kNone, 3},          // leaves choosing; not our remote: dropped
      {133, kNone, 3},          // dropped too
      {145, kNone, 3},          // choose again
      {208, kNone, 0},          // clears the choice
      {133, ~(1u << 17), 0},    // channel 2 passes
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.code);
    EXPECT_EQ(Map(s.code).first, s.w0);
    EXPECT_EQ(sd->syslog_hdr[kHdrRemoteId], s.chosen);
  }
  // 145, channel 2: remote 2 is this unit, its keys pass.
  Map(145);
  // Picks 1 + 1 = 2, the id written to pCfg->raw above. Once 154 has ended choosing, the same code
  // is channel 2 again: bit 16 + 1 = 17.
  Map(133);
  Map(154);
  EXPECT_EQ(Map(133).first, ~(1u << 17));
  const std::string ee = root.path() + "/board/eeprom.bin";
  // Polled, because the image file may get the header byte later than Map returns. A short image
  // makes the condition false and the wait goes on.
  ASSERT_TRUE(testutil::WaitUntil([&] {
    const std::string img = testutil::ReadFile(ee);
    return img.size() > 160 && static_cast<uint8_t>(img[128 + kHdrRemoteId]) == 2;
  }));
  system_log_reset();
  DVR_CloseMainBoardDevice();
}

// Global because the hooks below are lambdas without captures and can't reach a local of the test.
std::vector<std::string> g_draws;

TEST_F(ir_keymap, OverlayBitsHoldTheMenuRedraw) {
  OSDR_ResetOps();
  OSDR_Ops()->DVR_OsdClearAll = [](int m) { return g_draws.push_back("clear" + std::to_string(m)), 0; };
  OSDR_Ops()->OsdRedrawMenu = [](int m) { return g_draws.push_back("menu" + std::to_string(m)), 0; };
  CORE_UiOps()->OsdShowChInfo = [](int m, const uint8_t*) { return g_draws.push_back("titles" + std::to_string(m)), 0; };
  // `menu` tells whether a clear and a menu draw come before the titles; the titles are drawn in
  // every case, held or not. Bit 1 holds monitor 0 but not monitor 1, which bit 3 holds, and a
  // list menu is redrawn even with bit 1 set.
  struct Case {
    const char* what;
    int mon;
    int busy_bit;  // -1 none
    const StateRoutine *cur, *prev;
    bool menu;
  } cases[] = {
      {"monitor 0 in a menu", 0, -1, &kMenu, &kLive, true},
      {"monitor 0 live clears what the page left", 0, -1, &kLive, &kMenu, true},
      {"monitor 0 held by a pop-up", 0, 1, &kMenu, &kLive, false},
      {"pop-up over a list menu", 0, 1, &kListMenu, &kMenu, true},
      {"monitor 1 live still redraws", 1, -1, &kLive, &kLive, true},
      {"monitor 1 held", 1, 3, &kMenu, &kLive, false},
      {"monitor 1 bit of monitor 0", 1, 1, &kMenu, &kLive, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_draws.clear();
    // Busy bits stay set until cleared, so a bit from the case before would hold this redraw too.
    sd->TwoMainAffectBits = 0;
    if (c.busy_bit >= 0) DVR_SetOsdBusyBit(c.busy_bit);
    sd->cur_mon = c.mon;
    sd->mon[c.mon].cur_state = c.cur;
    sd->mon[c.mon].prev_state = c.prev;
    DVR_RedrawOsd();
    const std::string m = std::to_string(c.mon);
    std::vector<std::string> want;
    if (c.menu) want = {"clear" + m, "menu" + m};
    want.push_back("titles" + m);
    EXPECT_EQ(g_draws, want);
    sd->mon[c.mon].cur_state = sd->mon[c.mon].prev_state = nullptr;
  }
  sd->TwoMainAffectBits = 0;
  DVR_SetOsdBusyBit(5);
  // Bits 5 and 3 together make 0x28; clearing 5 must leave 0x08, so neither call may overwrite the
  // whole word.
  DVR_SetOsdBusyBit(3);
  DVR_ClrOsdBusyBit(5);
  EXPECT_EQ(sd->TwoMainAffectBits.load(), 1u << 3);
  sd->TwoMainAffectBits = 0;
  sd->cur_mon = 0;
  OSDR_ResetOps();
}

}  // namespace
