// ctest-labels: sim
// Smart.Val blocks: the stream bytes of each kind, the hand-out once per
// fill, and the board event thread's fill every 20th cycle.
#include "board/smart_val.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "board/board_event.h"
#include "board/board_evt.h"
#include "board_io_fixture.h"
#include "common/clock.h"

namespace {

class smart_val : public boardio::BoardIoFixture {
 protected:
  std::string Settings() override { return "board.rev = 245\n"; }
  void SetUp() override {
    BoardIoFixture::SetUp();
    ASSERT_EQ(fpga_get_board_rev(), 245);
    DVR_ResetSmartVal();
  }
  void TearDown() override {
    for (int ch = 0; ch < 4; ++ch) SIM_FpgaSetChData(ch, nullptr);
    DVR_ResetSmartVal();
    BoardIoFixture::TearDown();
  }
};

std::string Hex(const uint8_t* p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    snprintf(b, sizeof(b), "%02X", p[i]);
    s += b;
  }
  return s;
}

// The 32-byte headers as recordings carry them, then the 192 characters.
TEST_F(smart_val, GoldenBlocks) {
  const std::string tag = "536D6172742E56616C";  // "Smart.Val"
  struct Case {
    uint32_t kind;
    std::string head;  // bytes 0-22
  } cases[] = {
      {0xE0, "000001B2" + std::string(38, '0')},
      {0xF0, "00000001" "0605E0" + std::string(32, 'A')},
      {0xD0, "FFFE00DE" + std::string(38, '0')},
  };
  uint8_t data[96];
  for (int i = 0; i < 96; ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
  SIM_FpgaSetChData(2, data);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    uint32_t len = 0;
    EXPECT_EQ(DVR_GetSmartValBlock(2, c.kind, &len), nullptr) << "a new kind sets the block up";
    EXPECT_EQ(DVR_FillSmartVal(1u << 2), 1);
    uint8_t* b = DVR_GetSmartValBlock(2, c.kind, &len);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(len, 224u);
    EXPECT_EQ(Hex(b, 32), c.head + tag);
    std::string text(reinterpret_cast<const char*>(b + 32), 192);
    EXPECT_EQ(text, Hex(data, 96));
    const tSmartValBlock* r = DVR_SmartValRec(2);
    EXPECT_EQ(r->kind, c.kind);
    EXPECT_EQ(r->data_off, 32u);
    EXPECT_EQ(r->total, 224u);
  }
  EXPECT_EQ(DVR_SmartValRec(3)->kind, 0u) << "the neighbour's record is untouched";
}

// A block is handed out once per fill; a never-asked channel is not filled;
// an old board fills nothing.
TEST_F(smart_val, OncePerFill) {
  uint32_t len = 0;
  EXPECT_EQ(DVR_FillSmartVal(0xF), 0) << "nothing asked yet";
  EXPECT_EQ(DVR_GetSmartValBlock(0, 0xF0, &len), nullptr);
  EXPECT_EQ(DVR_GetSmartValBlock(0, 0xF0, &len), nullptr) << "not filled yet";
  EXPECT_EQ(DVR_FillSmartVal(0xF), 1);
  EXPECT_NE(DVR_GetSmartValBlock(0, 0xF0, &len), nullptr);
  EXPECT_EQ(DVR_GetSmartValBlock(0, 0xF0, &len), nullptr) << "handed out once";
  EXPECT_EQ(DVR_GetSmartValBlock(-1, 0xF0, &len), nullptr);
  EXPECT_EQ(DVR_GetSmartValBlock(32, 0xF0, &len), nullptr);
}

// The board event thread fills every 20th cycle.
TEST_F(smart_val, FilledEvery20thCycle) {
  CLK_FakeEnable({1'700'000'000, 0});
  const uint32_t mask = sd_->analog_mask;
  sd_->analog_mask = 0x1;
  tBoardEvtCycle st;
  DVR_BoardEvtBegin(sd_, br_, &st);
  uint32_t len;
  DVR_GetSmartValBlock(0, 0xE0, &len);
  std::vector<uint64_t> filled;
  for (int i = 0; i < 60; ++i) {
    CLK_FakeAdvance(kBoardCycleNs);
    DVR_BoardEvtCycle(sd_, br_, &st, CLK_MonoNs());
    if (DVR_GetSmartValBlock(0, 0xE0, &len)) filled.push_back(st.count);
  }
  EXPECT_EQ(filled, (std::vector<uint64_t>{20, 40, 60}));
  DVR_SetMotionTables(nullptr, nullptr);
  DVR_DropBoardEvtArea();
  sd_->analog_mask = mask;
  CLK_FakeDisable();
}

}  // namespace
