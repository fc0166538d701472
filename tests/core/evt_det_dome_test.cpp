// ctest-labels: core
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/state/state_desc.h"
#include "core/config_accessors.h"
#include "core/web_dome.h"
#include "test_util.h"

namespace {

// Drives WebDomeCmd and checks the dome commands it hands to the Dome_Decipher hook. The fixture
// swaps that hook for a recorder, so each command that gets through becomes one entry in g_sent.
// Held direction bits are remembered per source between calls, so the steps of a test build on
// each other, and SetUp has to release every source before it empties g_sent. Tests clear g_sent
// between steps and compare what the next command added.
struct Sent {
  int source, cam, func, path;
  std::vector<int32_t> block;
  const uint8_t* ip_cam;
};
std::vector<Sent> g_sent;

class evt_det_dome : public ::testing::Test {
 protected:
  void SetUp() override {
    memset(pCfg->raw, 0, kDVRConfigSize);
    g_sent.clear();
    sd->total_chnr = 8;
    sd->total_ipcam = 4;
    sd->brand_id = 0;
    sd->model_id = 6;
    CORE_ResetDomeOps();
    CORE_DomeOps()->Dome_Decipher = [](const tDomeCall* c) {
      // The ten block words are copied by value, while ip_cam stays a pointer so that a test can
      // compare it with an address inside the config block.
      g_sent.push_back({c->source, c->cam, c->func, c->path, std::vector<int32_t>(c->block, c->block + 10),
                        c->ip_cam});
      return 0;
    };
    // Leave no source with bits held from another test.
    for (int s = 0; s < kDomeSources; ++s) WebDomeCmd(s, 1, 0, 0, 0, -1, 0);
    // The releases just above may themselves have sent stop commands, which must not count for the
    // test.
    g_sent.clear();
  }
  void TearDown() override {
    CORE_ResetDomeOps();
    memset(pCfg->raw, 0, kDVRConfigSize);
  }
  StateDesc* sd = DVR_GetStateDesc();
};

using Block = std::vector<int32_t>;

TEST_F(evt_det_dome, PressesAndReleasesByDirectionPair) {
  struct Step {
    uint32_t cmd;
    std::vector<std::pair<int, Block>> want;  // {function, block}
  } steps[] = {
      {0x001, {{5, {3, 5, -7, 0, 0, 0, 0, -1, 0, 0}}}},
      {0x002, {{4, {3, 5, 1, 0, 0, 0, 0, 0, 0, 0}}, {5, {3, 5, 7, 0, 0, 0, 0, -1, 0, 0}}}},
      {0x000, {{4, {3, 5, 1, 0, 0, 0, 0, 0, 0, 0}}}},
      {0x004, {{5, {3, 5, 0, -7, 0, 0, 0, -1, 0, 0}}}},
      {0x008, {{4, {3, 5, 0, 1, 0, 0, 0, 0, 0, 0}}, {5, {3, 5, 0, 7, 0, 0, 0, -1, 0, 0}}}},
      {0x010, {{4, {3, 5, 0, 1, 0, 0, 0, 0, 0, 0}}, {5, {3, 5, 0, 0, -1, 0, 0, 0, 0, 0}}}},
      {0x020, {{4, {3, 5, 0, 0, 1, 0, 0, 0, 0, 0}}, {5, {3, 5, 0, 0, 1, 0, 0, 0, 0, 0}}}},
      {0x040, {{4, {3, 5, 0, 0, 1, 0, 0, 0, 0, 0}}, {5, {3, 5, 0, 0, 0, 1, 0, 0, 0, 0}}}},
      {0x080, {{4, {3, 5, 0, 0, 0, 1, 0, 0, 0, 0}}, {5, {3, 5, 0, 0, 0, -1, 0, 0, 0, 0}}}},
      {0x100, {{4, {3, 5, 0, 0, 0, 1, 0, 0, 0, 0}}, {5, {3, 5, 0, 0, 0, 0, 1, 0, 0, 0}}}},
      {0x300, {{5, {3, 5, 0, 0, 0, 0, -1, 0, 0, 0}}}},  // both held: the last press wins
      {0x000, {{4, {3, 5, 0, 0, 0, 0, 1, 0, 0, 0}}}},
  };
  // The order of the steps matters, since source 0 keeps its held bits. Going from 0x001 to 0x002
  // first sends function 4 with block[2] = 1 to stop that pair, then function 5 with block[2] = 7.
  // The last argument, 7, shows up as the size of the move in the first two pairs; the later pairs
  // use 1 or -1.
  for (const Step& s : steps) {
    g_sent.clear();
    ASSERT_EQ(WebDomeCmd(0, 2, s.cmd, 3, 5, -1, 7), 0);
    ASSERT_EQ(g_sent.size(), s.want.size()) << std::hex << s.cmd;
    for (size_t i = 0; i < s.want.size(); ++i) {
      EXPECT_EQ(g_sent[i].func, s.want[i].first) << std::hex << s.cmd;
      EXPECT_EQ(g_sent[i].block, s.want[i].second) << std::hex << s.cmd;
      EXPECT_EQ(g_sent[i].cam, 1);
      EXPECT_EQ(g_sent[i].source, 0);
      EXPECT_EQ(g_sent[i].ip_cam, nullptr);
    }
  }
}

// These bits send one command and leave nothing to release, so going from 0x0800 to 0x1000 on the
// same source adds one entry, not two. The number travels in block[8]; with -1 that word stays 0.
TEST_F(evt_det_dome, PresetsToursAndAutoFocus) {
  struct Case {
    uint32_t cmd;
    int preset;
    int func;
    Block block;
  } cases[] = {
      {0x0800, 3, 6, {3, 5, 0, 0, 0, 0, 0, 0, 3, 0}},
      {0x1000, 9, 7, {3, 5, 0, 0, 0, 0, 0, 0, 9, 0}},
      {0x2000, 2, 24, {3, 5, 0, 0, 0, 0, 0, 0, 2, 0}},
      {0x0400, -1, 1, {3, 5, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    g_sent.clear();
    ASSERT_EQ(WebDomeCmd(1, 1, c.cmd, 3, 5, c.preset, 0), 0);
    ASSERT_EQ(g_sent.size(), 1u) << std::hex << c.cmd;
    EXPECT_EQ(g_sent[0].func, c.func);
    EXPECT_EQ(g_sent[0].block, c.block);
  }
  g_sent.clear();
  ASSERT_EQ(WebDomeCmd(1, 1, 0, 3, 5, 4, 0), 0);  // a number without a preset bit
  EXPECT_TRUE(g_sent.empty());
}

// Channels are passed from 1 and cameras counted from 0, so channel 2 reads record 1 and channel 6
// reads record 5. Bytes 40 and 41 of the record become block[0] and block[1]: channel 6 gets 21
// and 22 although the call passes 3 and 5.
TEST_F(evt_det_dome, ConfiguredProtocolAndIpCameraChannels) {
  uint8_t* cam1 = DVR_GetCamCfg(1);
  cam1[40] = 11;
  cam1[41] = 12;
  uint8_t* cam5 = DVR_GetCamCfg(5);
  cam5[40] = 21;
  cam5[41] = 22;
  ASSERT_EQ(WebDomeCmd(0, 2, 0x1000, -1, 0, 1, 0), 0);  // -1: the channel's own settings
  ASSERT_EQ(WebDomeCmd(0, 6, 0x1000, 3, 5, 1, 0), 0);   // an IP camera: always its record
  ASSERT_EQ(g_sent.size(), 2u);
  EXPECT_EQ(g_sent[0].block[0], 11);
  EXPECT_EQ(g_sent[0].block[1], 12);
  EXPECT_EQ(g_sent[0].ip_cam, nullptr);
  EXPECT_EQ(g_sent[1].block[0], 21);
  EXPECT_EQ(g_sent[1].block[1], 22);
  EXPECT_EQ(g_sent[1].cam, 5);
  EXPECT_EQ(g_sent[1].ip_cam, pCfg->raw + CFG_IpCamOff(5));
}

// Path 1 needs both a brand of 2 or 7 and one of the models 96, 104, 112 or 120. Brand 2 with
// model 6 and brand 0 with model 96 each miss one half and get path 3.
TEST_F(evt_det_dome, PathByBrandAndModel) {
  struct Case {
    uint32_t brand, model;
    int path;
  } cases[] = {{2, 96, 1}, {7, 104, 1}, {2, 112, 1}, {7, 120, 1}, {2, 6, 3}, {0, 96, 3}, {4, 120, 3}};
  for (const Case& c : cases) {
    sd->brand_id = c.brand;
    sd->model_id = c.model;
    g_sent.clear();
    ASSERT_EQ(WebDomeCmd(0, 1, 0x400, 1, 1, -1, 0), 0);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].path, c.path) << c.brand << " " << c.model;
  }
}

// With 8 channels the valid range is 1 to 8, so 0 and 9 test both edges, as -1 and kDomeSources do
// for the source.
TEST_F(evt_det_dome, OutOfRangeSourceOrChannelSendsNothing) {
  struct Case {
    int source, channel;
  } cases[] = {{-1, 1}, {kDomeSources, 1}, {0, 0}, {0, 9}, {0, 33}, {0, -5}};
  for (const Case& c : cases) {
    EXPECT_EQ(WebDomeCmd(c.source, c.channel, 0x1, 3, 5, 2, 7), -1) << c.source << " " << c.channel;
  }
  EXPECT_TRUE(g_sent.empty());
}

}  // namespace
