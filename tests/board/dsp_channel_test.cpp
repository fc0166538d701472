#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "common/clock.h"
#include "dsp_fixture.h"

namespace {

using dsptest::calls;

class dsp_channel : public dsptest::DspFixture {};

TEST_F(dsp_channel, ScanNamesKindsFromThePciList) {
  Prepare(3, "dsp.kinds = 1,4,3\n");
  EXPECT_EQ(table_.kinds[0], 1);
  EXPECT_EQ(table_.kinds[1], 4);
  EXPECT_EQ(table_.kinds[2], 3);
  EXPECT_STREQ(SPI_KindName(4), "VK16HP");
  EXPECT_STREQ(SPI_KindName(7), "Uknown");
  Prepare(0);  // the list is written empty, so the host's never shows through
  EXPECT_EQ(testutil::ReadFile(root_ / "proc/bus/pci/devices"), "");
}

// Eight boards are the limit. A refused table must not be installed, so gSpiPtr stays null.
TEST_F(dsp_channel, InitRefusesMoreThanEightBoards) {
  tSpiTable t{};
  t.count = 9;
  EXPECT_EQ(SPI_Init(&t), -1);
  EXPECT_EQ(gSpiPtr, nullptr);
  EXPECT_EQ(SPI_Init(nullptr), -1);
}

TEST_F(dsp_channel, SequenceStartsAtOneAndWrapsToZero) {
  Prepare(1);
  StartReady();
  // Packet i carries the sequence number (i + 1) modulo 256: the first has 1, the 255th has 255
  // and the 256th is back at 0.
  for (int i = 0; i < 256; ++i) SPI_SendCmd17(3);
  auto p = Packets(0);
  ASSERT_EQ(p.size(), 256u);
  EXPECT_EQ(p[0][253], 1);
  EXPECT_EQ(p[254][253], 255);
  EXPECT_EQ(p[255][253], 0);
  for (const auto& q : p) {
    // Byte 254 is the check byte, recomputed here from the packet as it arrived; byte 255 is 1 in
    // every stamped packet.
    EXPECT_EQ(q[254], SPI_CheckByte(*reinterpret_cast<const tSpiCmd*>(q.data())));
    EXPECT_EQ(q[255], 1);
  }
  EXPECT_EQ(SIM_DspState(0).bad, 0);
}

TEST_F(dsp_channel, AbsentBoardHoldsCallbacksUntilItAppears) {
  Prepare(2, "dsp.absent = 1\n");
  Start();
  // Board 0 opens, board 1 answers ENODEV: nobody is set up yet.
  ASSERT_TRUE(testutil::WaitUntil([] { return gSpiPtr->board[0].ready == 1; }));
  EXPECT_EQ(SPI_QueryDspReady(), 0u);
  EXPECT_TRUE(calls().empty());
  SIM_DspSetPresent(1, true);
  // Two boards with two device slots each give four callbacks. They come in board order, even
  // though board 0 was open long before board 1.
  ASSERT_TRUE(testutil::WaitUntil([] { return calls().size() == 4; }));
  EXPECT_EQ(calls(), (std::vector<std::string>{"open0.0", "open0.1", "open1.0", "open1.1"}));
  // One bit per ready board: bits 0 and 1 make 3.
  EXPECT_EQ(SPI_QueryDspReady(), 3u);
  EXPECT_EQ(gSpiPtr->board[1].dev[0].state, 2);
}

TEST_F(dsp_channel, SilentPassesReportOnceAtSixty) {
  Prepare(1, "dsp.absent = 0\n");
  // The fake clock must be in place before the thread starts, so that its very first sleep already
  // waits for an advance.
  CLK_FakeEnable({1700000000, 0});
  testing::internal::CaptureStdout();
  Start();
  // The thread sleeps 100 ms between passes on the injectable clock.
  for (int i = 1; i <= 65; ++i) {
    // Each pass tries both device slots, so pass i ends at 2 * i opens. The clock may move only
    // when the thread is asleep, because an advance made before the sleep begins would not end it.
    ASSERT_TRUE(testutil::WaitUntil(
        [i] { return SIM_DspState(0).opens_tried >= 2 * i && CLK_FakeWaiters() >= 1; }));
    CLK_FakeAdvance(100'000'000);
  }
  ASSERT_TRUE(testutil::WaitUntil([] { return CLK_FakeWaiters() >= 1; }));
  SPI_Destroy();
  fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  CLK_FakeDisable();
  EXPECT_NE(out.find("SPI device can't be opened correctly[60]\n"), std::string::npos) << out;
  // The count must reach 60 before anything is printed.
  EXPECT_EQ(out.find("correctly[59]"), std::string::npos);
  EXPECT_EQ(out.find("open(/dev/spi_pci0"), std::string::npos);  // ENODEV stays silent
}

TEST_F(dsp_channel, EpipeRunsRestartCallbacksCommandSlotFirst) {
  Prepare(1);
  StartReady();
  SIM_DspFailEpipe(0);
  EXPECT_EQ(SPI_SetCmd9(0, 1), 0);
  auto c = calls();
  // Entries 0 and 1 are the open callbacks from StartReady; the restart callbacks follow them.
  ASSERT_EQ(c.size(), 4u);
  EXPECT_EQ(c[2], "restart0.0");
  EXPECT_EQ(c[3], "restart0.1");
  // The command is delivered after the restart, once, and the call still returns 0. The single
  // zero word is the attempt that failed.
  auto p = Packets(0);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0][1], 9);
  EXPECT_EQ(SIM_DspState(0).zero_words, 1);
}

// 100 failures of a set-up board bring one unstamped reset; a reset packet
// never brings another.
TEST_F(dsp_channel, HundredFailuresSendOneReset) {
  // One row: the command sent, how many writes fail first, and how many resets must arrive before
  // the command. 99 failures are one short of the limit, and code 0 is itself a reset, so even 150
  // failures add no other.
  struct Case {
    int code;
    int failures;
    int resets_in_between;
  };
  for (const Case& c : {Case{9, 100, 1}, Case{9, 99, 0}, Case{0, 150, 0}}) {
    Prepare(1);
    StartReady();
    SIM_DspFailNext(0, c.failures);
    if (c.code == 0) SPI_SendReset(0); else SPI_SetCmd9(0, 1);
    auto p = Packets(0);
    ASSERT_EQ(p.size(), 1u + c.resets_in_between) << c.code << " " << c.failures;
    if (c.resets_in_between) {
      // The whole packet is compared: 255 in the first byte and zeros after it, also where the
      // sequence, check and final bytes of a stamped packet would be.
      std::array<uint8_t, 256> reset{};
      reset[0] = 255;
      EXPECT_EQ(p[0], reset);
    }
    EXPECT_EQ(p.back()[1], c.code);
    EXPECT_EQ(SIM_DspState(0).zero_words, c.failures);
    // Each row needs a new channel, so that failures of the previous row do not count.
    SPI_Destroy();
  }
}

TEST_F(dsp_channel, ShutdownEndsAWaitingSender) {
  Prepare(1, "dsp.absent = 0\n");
  Start();
  // The sender blocks until the board is ready, so it runs on its own thread. Still waiting after
  // 50 ms, it must be released by SPI_Destroy.
  auto sent = std::async(std::launch::async, [] { return SPI_SendCmd17(3); });
  EXPECT_EQ(sent.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  SPI_Destroy();
  ASSERT_EQ(sent.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  SPI_Init(&table_);
  // The board is still absent, so only this flag can release the second sender.
  ProgExit = 2;  // the exit flag ends a waiting sender just the same
  auto sent2 = std::async(std::launch::async, [] {
    tSpiCmd p{};
    // A packet built by hand: byte 0 is the length, byte 1 the command code.
    p.b[0] = 2;
    p.b[1] = 17;
    return SPI_SendCmd(0, &p);
  });
  ASSERT_EQ(sent2.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(sent2.get(), -1);
}

TEST_F(dsp_channel, DecodeStatusAsksDecodingBoardsOnly) {
  Prepare(2);
  // A template value of 2 selects the masks for two boards, which the FunctionMasks test in
  // dsp_commands_test.cpp lists.
  table_.setup_template[0] = 2;  // board 0 gets 0x01, board 1 0x32
  StartReady();
  SPI_SetChannelSetup(0, 0, 0);
  SPI_SetChannelSetup(1, 0, 0);
  EXPECT_EQ(SIM_DspState(1).func_mask, 0x32u);
  SIM_DspDecodeError(0, true);
  // Board 0 has an error, but its mask 0x01 marks it as not decoding, so it is not asked. The same
  // error on board 1, with mask 0x32, is reported as 14.
  EXPECT_EQ(SPI_QueryDecodeStatus(), 0);
  SIM_DspDecodeError(1, true);
  EXPECT_EQ(SPI_QueryDecodeStatus(), 14);
}

TEST_F(dsp_channel, SendersWithoutTableFail) {
  // Without a table a sender returns -1, while the ready query answers 0, the same as when no
  // board is ready.
  gSpiPtr = nullptr;
  testing::internal::CaptureStdout();
  EXPECT_EQ(SPI_SetEncodeAll(1), -1);
  EXPECT_EQ(SPI_SendLogText("x"), -1);
  EXPECT_EQ(SPI_QueryDspReady(), 0u);
  fflush(stdout);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("gSpiPtr not valid\n"), std::string::npos);
}

}  // namespace
