// The RS485 page: the five items encode the line word, load it back, and
// hand the word and the unit byte to the port.
#include <gtest/gtest.h>

#include "menu/callback_sys_setup.h"
#include "rec_page_fixture.h"

namespace {

// Applies the RS485 items and checks how their values are packed into one config word and unpacked
// on load. The port and keyboard operations are replaced by lambdas that note what they receive in
// one shared record, which SetUp clears for each test. TearDown restores both tables and lowers
// the ready flag that decides whether a load reaches the port.
struct Handed {
  int calls = 0;
  uint32_t word = 0;
  int unit = -1;
  int keyboard_unit = -1;
};
Handed g_handed;

class rs485_page : public rectest::RecPage {
 protected:
  void SetUp() override {
    RecPage::SetUp();
    g_handed = {};
    MENU_Rs485Ops()->COM2_set_485_cfg = [](uint8_t* line, uint8_t* unit) {
      ++g_handed.calls;
      // Null pointers are noted as word 0 and unit -1 instead of being read.
      g_handed.word = line ? rd_be32(line, 0) : 0;
      g_handed.unit = unit ? *unit : -1;
      return 0;
    };
    MENU_KeyboardOps()->Keyboard_SetUnitId = [](int unit) { return g_handed.keyboard_unit = unit, 0; };
  }
  void TearDown() override {
    MENU_ResetRs485Ops();
    MENU_ResetKeyboardOps();
    sd_->system_ready = 0;
    RecPage::TearDown();
  }
  struct Items {
    int baud, bits, stop, parity;
  };
  // The word is complete only after the fourth apply; until then it mixes old and new settings.
  void SetItems(const Items& it) {
    Apply(kOptRs485Baud, it.baud);
    Apply(kOptRs485Bits, it.bits);
    Apply(kOptRs485Stop, it.stop);
    Apply(kOptRs485Parity, it.parity);
  }
  Items LoadItems() {
    for (int id : {kOptRs485UnitId, kOptRs485Baud, kOptRs485Bits, kOptRs485Stop, kOptRs485Parity}) Load(id);
    return {Value(kOptRs485Baud), Value(kOptRs485Bits), Value(kOptRs485Stop), Value(kOptRs485Parity)};
  }
};

TEST_F(rs485_page, ItemsEncodeTheWordAndHandItOver) {
  // The low four bits hold the baud item plus 1, bits 4 and 5 the data bits minus 5, bits 6 and 7
  // the parity, and bit 8 the stop bits minus 1. For {4, 7, 2, 1} that is 5 + 0x20 + 0x40 + 0x100
  // = 0x165.
  struct Case {
    Items items;
    uint32_t word;
  } cases[] = {
      {{2, 8, 1, 0}, 0x33},    // 9600 8N1
      {{4, 7, 2, 1}, 0x165},   // 38400 7E2
      {{0, 6, 1, 2}, 0x91},    // 2400 6O1
      {{5, 8, 2, 2}, 0x1B6},   // 57600 8O2
  };
  wr_be32(pCfg->raw, kCfgRs485Set, 0);
  pCfg->raw[kCfgRemoteId] = 7;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    SetItems(c.items);
    EXPECT_EQ(rd_be32(pCfg->raw, kCfgRs485Set), c.word);
    EXPECT_EQ(g_handed.word, c.word);
    EXPECT_EQ(g_handed.unit, 7);
    wr_be32(pCfg->raw, kCfgRs485Set, c.word);
    const Items back = LoadItems();
    EXPECT_EQ(back.baud, c.items.baud);
    EXPECT_EQ(back.bits, c.items.bits);
    EXPECT_EQ(back.stop, c.items.stop);
    EXPECT_EQ(back.parity, c.items.parity);
  }
}

TEST_F(rs485_page, UnitIdStoredAndHandedToPortAndKeyboard) {
  Apply(kOptRs485UnitId, 42);
  EXPECT_EQ(pCfg->raw[kCfgRemoteId], 42);
  EXPECT_EQ(g_handed.unit, 42);
  // The keyboard gets the new unit id too, apart from the port.
  EXPECT_EQ(g_handed.keyboard_unit, 42);
}

TEST_F(rs485_page, UnknownBaudCodeLoadsAs9600AndLoadAppliesOnlyOnceReady) {
  wr_be32(pCfg->raw, kCfgRs485Set, 0x3F);  // code 15
  sd_->system_ready = 0;
  EXPECT_EQ(LoadItems().baud, 2);
  // Before the system is ready, loading all five items calls the port not once.
  EXPECT_EQ(g_handed.calls, 0);
  sd_->system_ready = 1;
  LoadItems();
  // Five loads lead to one call, and it carries the stored 0x3F: showing 9600 for the unknown code
  // does not rewrite the word.
  EXPECT_EQ(g_handed.calls, 1);
  EXPECT_EQ(g_handed.word, 0x3Fu);
}

}  // namespace
