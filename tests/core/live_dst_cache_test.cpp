#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/local_time.h"
#include "core/rec_callbacks.h"
#include "rec_ring_fixture.h"
#include "store/frame_header.h"

namespace {

using namespace rr;

uint32_t Rule(int month, int week, int wday, int hour, int min, int shift) {
  return (uint32_t(month) << 28) | (uint32_t(week) << 25) | (uint32_t(wday) << 22) |
         (uint32_t(hour) << 17) | (uint32_t(min) << 11) | (uint32_t(shift) << 3);
}
const uint32_t kStart = Rule(2, 4, 0, 1, 0, 60), kEnd = Rule(9, 4, 0, 2, 0, 60);
constexpr uint32_t kJuly2024 = 1719835200, kJuly2025 = 1751371200;

std::vector<std::array<uint8_t, 32>> g_hdrs;

// The live header reads the period of the frames' year from a cache the
// start-up clears; what the cache holds is what frames show.
class LiveDstCache : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetUnit();
    g_hdrs.clear();
    CORE_WebOps()->RMT_AddFrame = [](const uint8_t* h, const uint8_t*, uint32_t, HX320Hdr*, uint32_t, int) {
      std::array<uint8_t, 32> a;
      memcpy(a.data(), h, 32);
      g_hdrs.push_back(a);
      return 0;
    };
    wr_be16(pCfg->raw, kCfgDstFlags, 1);
    wr_be32(pCfg->raw, kCfgDstStartRule, kStart);
    wr_be32(pCfg->raw, kCfgDstEndRule, kEnd);
    Clear();
  }
  void TearDown() override {
    Clear();
    wr_be16(pCfg->raw, kCfgDstFlags, 0);
    ResetCoreOps();
  }
  static void Clear() {
    const uint32_t none[4] = {0, 0, 0, 0};
    DVR_SetDstCache(none);
    DVR_SetDstCacheYear(0);
  }
  // Shown time and whether the header says summer.
  std::pair<uint32_t, bool> Frame(uint32_t t) {
    alignas(256) HX320Hdr slot;
    memset(&slot, 0, sizeof slot);
    slot.frame = (1u << 28) | (kDtVideo << 24);
    slot.rec_time = t;
    slot.vsz = 100;
    uint8_t out[32];
    uint8_t h264[4] = {0, 0, 1, 0xF2};
    DVR_LiveAddFrame(out, &slot, h264, 0);
    const auto* h = reinterpret_cast<const FrameHeader*>(g_hdrs.back().data());
    return {uint32_t{h->time}, (uint32_t{h->w16} & kHdr16DstOutside) == 0};
  }
};

TEST_F(LiveDstCache, FramesUseTheCachedPeriodUntilItIsCleared) {
  EXPECT_EQ(Frame(kJuly2024), std::make_pair(kJuly2024 + 3600, true));

  // A period of the same year and rules that July lies outside of.
  const uint32_t winter_only[4] = {0, 1, kStart, kEnd};
  DVR_SetDstCache(winter_only);
  DVR_SetDstCacheYear(2024);
  EXPECT_EQ(Frame(kJuly2024), std::make_pair(kJuly2024, false));
  EXPECT_EQ(Frame(kJuly2025), std::make_pair(kJuly2025 + 3600, true));  // a new year computes again

  DVR_SetDstCache(winter_only);
  DVR_SetDstCacheYear(2024);
  wr_be32(pCfg->raw, kCfgDstEndRule, Rule(10, 4, 0, 2, 0, 60));  // rules changed: computed again
  EXPECT_EQ(Frame(kJuly2024), std::make_pair(kJuly2024 + 3600, true));

  wr_be32(pCfg->raw, kCfgDstEndRule, kEnd);
  DVR_SetDstCache(winter_only);
  DVR_SetDstCacheYear(2024);
  Clear();  // the start-up's clear
  EXPECT_EQ(Frame(kJuly2024), std::make_pair(kJuly2024 + 3600, true));
}

}  // namespace
