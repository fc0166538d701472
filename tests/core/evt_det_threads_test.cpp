// ctest-labels: core
// The start and join calls the start-up and the shutdown make for the event
// detection, block-out and sequence threads.
#include <gtest/gtest.h>

#include "common/config_block.h"
#include "common/state/state_desc.h"
#include "core/blockout.h"
#include "core/evt_det.h"
#include "core/evt_ring.h"
#include "core/pb_ops.h"
#include "core/seq_mode.h"
#include "core_ops_reset.h"
#include "test_util.h"

namespace {

TEST(evt_det_threads, StartedOnceAndJoinedOnTheExitFlag) {
  StateDesc* sd = DVR_GetStateDesc();
  ResetCoreOps();
  CORE_PbDevOps()->SPI_QueryDspReady = [] { return 1u; };
  ProgExit = 0;
  sd->system_ready = 1;
  const uint32_t bits = (1u << kThEvt) | (1u << kThSeq);

  // Joining what never ran does nothing.
  testutil::MustReturn([] {
    DVR_JoinEvtDetThread();
    DVR_JoinBlockOutThread();
    DVR_JoinSeqThread();
  });
  for (int twice = 0; twice < 2; ++twice) {
    EXPECT_EQ(DVR_CreateEvtDetThread(sd), 0);
    EXPECT_EQ(DVR_CreateBlockOutThread(sd), 0);
    EXPECT_EQ(DVR_CreateSeqThread(sd), 0);
  }
  ASSERT_TRUE(testutil::WaitUntil([&] { return (ThreadStatus.load() & bits) == bits; }));

  ProgExit = kExitTypeExit;
  testutil::MustReturn(
      [] {
        DVR_JoinEvtDetThread();
        DVR_JoinBlockOutThread();
        DVR_JoinSeqThread();
      },
      "the joins");
  EXPECT_EQ(ThreadStatus.load() & bits, 0u);
  ProgExit = 0;
  sd->system_ready = 0;
  EVT_ResetRing();
  ResetCoreOps();
}

}  // namespace
