// The "POS Setup" page: one exception rule edited at a time, the value items
// by numerals mode, the camera range, the line word and the module's start
// and stop.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "event_page_fixture.h"
#include "menu/callback_pos.h"
#include "menu/page_ops.h"

namespace {

constexpr int kPpFunction = 435, kPpExceptionNo = 438, kPpString = 440, kPpNumerals = 441, kPpValue = 442,
              kPpUpper = 443, kPpCamera = 452, kPpBaud = 461, kPpBits = 462, kPpParity = 464;

std::vector<std::string> g_pp_calls;
const uint8_t* g_pp_termios = nullptr;

// The comma operator logs the call and then yields 0, the result each of these functions reports.
int pp_config(int on, uint8_t*) { return g_pp_calls.push_back("config " + std::to_string(on)), 0; }
int pp_open() { return g_pp_calls.push_back("open"), 0; }
int pp_create() { return g_pp_calls.push_back("create"), 0; }
int pp_destroy() { return g_pp_calls.push_back("destroy"), 0; }
// Keeps the pointer itself, so a test can tell whether the live section was handed over or a copy.
int pp_termios(uint8_t* s) {
  g_pp_termios = s;
  return g_pp_calls.push_back("termios"), 0;
}

class pos_page : public evttest::EventPage {
 protected:
  void SetUp() override {
    EventPage::SetUp();
    // Saved after the base setup and put back before the base teardown, so edits made by a test
    // stay inside it.
    saved_cfg_ = *pCfg;
    tMenuPosOps* p = MENU_PosOps();
    p->POS_ConfigState = pp_config;
    p->POS_OpenFd = pp_open;
    p->POS_Create = pp_create;
    p->POS_Destroy = pp_destroy;
    p->POS_ApplyTermios = pp_termios;
    // Emptied last, so calls made during setup do not count.
    g_pp_calls.clear();
    g_pp_termios = nullptr;
    saved_test_mode_ = sd_->test_mode;
    sd_->test_mode = 0;
  }
  void TearDown() override {
    MENU_ResetPosOps();
    sd_->test_mode = saved_test_mode_;
    *pCfg = saved_cfg_;
    EventPage::TearDown();
  }
  uint8_t* Section() { return pCfg->raw + kCfgPos; }
  uint32_t Line() { return rd_be32(Section(), 80); }

  tDVRConfig saved_cfg_{};
  uint8_t saved_test_mode_ = 0;
};

// Rules are 76 bytes each, starting at offset 88, so rule 4 covers 88 + 76 * 4 = 392 up to 467.
// Every byte outside that range must stay as it was.
TEST_F(pos_page, ExceptionStringEditsOnlyTheChosenRule) {
  std::vector<uint8_t> before(Section(), Section() + kCfgPosSize);
  EXPECT_EQ(Change(kPpExceptionNo, 0, 4), 1);  // "5"
  OptDesc* s = Rec(kPpString);
  EXPECT_EQ(s->v.arg_idx, 4);
  // The item has a text slot of 24 bytes per rule; slot 4 starts at byte 96.
  snprintf(s->v.optlist + 24 * 4, 24, "VOID SALE");
  Apply(kPpString, 4, s->v.arg_vec[4]);
  for (size_t i = 0; i < kCfgPosSize; ++i) {
    if (i >= 392 && i < 468) continue;
    ASSERT_EQ(Section()[i], before[i]) << "byte " << i;
  }
  // Byte 0 of a rule is its trigger and the string starts at byte 1.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Section() + 392 + 1)), "VOID SALE");
  EXPECT_EQ(Section()[392], before[392]);  // the trigger is untouched
}

// Mode 0 disables both value items, 1 and 3 enable only the first, and 4 and 5 enable both.
TEST_F(pos_page, NumeralsModeShowsTheValueItems) {
  Change(kPpExceptionNo, 0, 2);
  const struct {
    int mode;
    int value_off, upper_off;
  } cases[] = {{0, 1, 1}, {1, 0, 1}, {3, 0, 1}, {4, 0, 0}, {5, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    Apply(kPpNumerals, 2, c.mode);
    EXPECT_EQ(Rec(kPpValue)->disabled, c.value_off);
    EXPECT_EQ(Rec(kPpUpper)->disabled, c.upper_off);
    // The mode is byte 25 of a rule, so for rule 2 it lies at 88 + 152 + 25 = 265.
    EXPECT_EQ(Section()[88 + 76 * 2 + 25], c.mode);
  }
  // Choosing another rule shows that rule's items.
  Section()[88 + 76 * 7 + 25] = 1;
  // The last case left both items enabled, so the upper one being disabled again shows that
  // choosing a rule refreshes them.
  Change(kPpExceptionNo, 0, 7);
  EXPECT_EQ(Rec(kPpValue)->disabled, 0);
  EXPECT_EQ(Rec(kPpUpper)->disabled, 1);
}

TEST_F(pos_page, CameraSelectionOffersEveryChannel) {
  for (int chs : {4, 16}) {
    sd_->total_chnr = static_cast<int8_t>(chs);
    Load(kPpCamera);
    // Channels count from 0, so four channels give a maximum of 3 and sixteen give 15.
    EXPECT_EQ(Rec(kPpCamera)->v.arg_max, chs - 1);
  }
}

TEST_F(pos_page, LineWordCodesAndDecodes) {
  // The low bits hold the baud index plus one: 1 reads as 0 and 10 as 9, while 0 and the
  // out-of-range 12 fall back to 6. 0x10 and 0x20 mean 6 and 7 data bits, and 0x40 and 0x80 parity
  // 1 and 2.
  const struct {
    uint32_t stored;
    int baud, bits, parity;
  } reads[] = {{0, 6, 8, 0}, {7, 6, 8, 0}, {1 | 0x10 | 0x40, 0, 6, 1}, {10 | 0x20 | 0x80, 9, 7, 2}, {12, 6, 8, 0}};
  for (const auto& r : reads) {
    SCOPED_TRACE(r.stored);
    wr_be32(Section(), 80, r.stored);
    for (int id : {kPpBaud, kPpBits, kPpParity}) Load(id);
    EXPECT_EQ(Value(kPpBaud), r.baud);
    EXPECT_EQ(Value(kPpBits), r.bits);
    EXPECT_EQ(Value(kPpParity), r.parity);
  }
  wr_be32(Section(), 80, 0x30);
  Apply(kPpBaud, 0, 6);  // "9600"
  // Index 6 is stored as code 7, and the data bits in 0x30 stay: 0x37. Parity 2 then adds 0x80,
  // giving 0xB7.
  EXPECT_EQ(Line(), 0x37u);
  g_pp_termios = nullptr;
  Apply(kPpParity, 0, 2);
  EXPECT_EQ(Line(), 0xB7u);
  EXPECT_EQ(g_pp_termios, Section());
}

TEST_F(pos_page, FunctionStartsAndStopsTheModule) {
  Section()[0] = 0;
  Apply(kPpFunction, 0, 1);
  // The configuration is handed over before the port is opened, and the module is created last.
  EXPECT_EQ(g_pp_calls, (std::vector<std::string>{"config 1", "open", "create"}));
  EXPECT_EQ(Section()[0], 1);
  g_pp_calls.clear();
  Apply(kPpFunction, 0, 1);  // unchanged
  EXPECT_TRUE(g_pp_calls.empty());
  Apply(kPpFunction, 0, 0);
  // Stopping takes the single destroy call, with no new configuration handed over.
  EXPECT_EQ(g_pp_calls, (std::vector<std::string>{"destroy"}));
  EXPECT_EQ(Section()[0], 0);

  g_pp_calls.clear();
  // The module is stored as on, so only test mode can be what keeps the load from opening and
  // creating it.
  Section()[0] = 1;
  sd_->test_mode = 1;  // loading in test mode hands the section over only
  Load(kPpFunction);
  EXPECT_EQ(g_pp_calls, (std::vector<std::string>{"config 1"}));
}

}  // namespace
