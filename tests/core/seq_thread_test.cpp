// ctest-labels: core
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "common/config_block.h"
#include "common/state/state_desc.h"
#include "core/seq_mode.h"
#include "test_util.h"

namespace {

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
  for (int node : {333, 324, 342}) EXPECT_EQ(DVR_GetSeqDesc(node, &d), -1) << node;
}

TEST(seq_thread, AnImportedCountOf40IsClampedTo32) {
  tSeqDesc d{};
  ASSERT_EQ(DVR_GetSeqDesc(325, &d), 0);
  for (uint8_t n : {0, 8, 32, 40, 255}) {
    *d.count = n;
    EXPECT_EQ(SEQ_PositionCount(d), n > 32 ? 32 : n);
  }
  *d.count = 0;
}

TEST(seq_thread, SetSeqModeWaitsForTheAcknowledgeAndMarksMonitorZero) {
  StateDesc* sd = DVR_GetStateDesc();
  sd->seq_run_bits = 0;
  sd->seq_ack_bits = 0;
  std::atomic<bool> stop{false};
  std::thread ack([&] {  // a sequence thread that acknowledges what it sees
    while (!stop) {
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
