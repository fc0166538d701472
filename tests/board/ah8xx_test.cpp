/*
 * Drives the ah8xx encoder and decoder calls against a simulated device and checks the requests
 * that reach it. A test writes its settings with Prepare, finds the chips through Ah8xxChipNr and,
 * where it needs working encoders, calls Init with a video standard; the calls under test then
 * fill the trace that SIM_Ah8xxTrace returns. Expected requests are compared in order, so a
 * changed sequence fails just as a changed value does.
 */
#include "board/ah8xx.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/board_ioc.h"
#include "common/config_layout.h"
#include "common/state/state_desc.h"
#include "sim/ah8xx_device.h"
#include "sim/board.h"
#include "sim/board_prepare.h"
#include "test_util.h"

namespace {

class ah8xx : public ::testing::Test {
 protected:
  // The settings file must be written before SIM_ReloadSettings, and the devices are registered
  // after that. A test may call this once per table row to replace the previous settings.
  void Prepare(const std::string& settings) {
    testutil::WriteFile(root_ / "board/settings", settings);
    SIM_PrepareRoot(root_.path());
    SIM_ReloadSettings();
    ASSERT_EQ(SIM_RegisterDevices(), 0);
    SIM_Ah8xxReset();
  }
  void Init(int vstd) {
    StateDesc* sd = DVR_GetStateDesc();
    sd->vstd = static_cast<uint8_t>(vstd);
    sd->total_chnr = 8;
    sd->analog_mask = 0xFF;
    ASSERT_EQ(Ah8xxEncInit(sd), 0);
    // Clears what Ah8xxEncInit sent, so the trace holds only requests made after Init.
    SIM_Ah8xxReset();
  }
  void TearDown() override {
    Ah8xxDecClose();
    Ah8xxEncClose();
  }
  // {unit, control id, input, channel, value} of every S_CTRL seen.
  std::vector<std::vector<uint32_t>> Ctrls() {
    std::vector<std::vector<uint32_t>> out;
    for (const SimAhRequest& r : SIM_Ah8xxTrace()) {
      if (r.word != kAIDIOC_S_CTRL) continue;
      // The argument is a run of big-endian words. Channel 5 comes out as unit 1, input 1: four
      // inputs to a unit, with the full channel number kept in its own word.
      out.push_back({uint32_t(r.unit), rd_be32(r.arg.data(), 0), rd_be32(r.arg.data(), 4),
                     rd_be32(r.arg.data(), 8), rd_be32(r.arg.data(), 12)});
    }
    return out;
  }
  testutil::TempRoot root_;
};

TEST_F(ah8xx, KindFromTheProcFolder) {
  struct Case {
    std::string settings;
    const char* regular_file;  // made under /proc in place of the folder
    int count, kind;
  };
  const Case cases[] = {
      {"ah8xx.chips = 2\nah8xx.kind = 4\n", nullptr, 2, 4},
      {"ah8xx.chips = 1\nah8xx.kind = 3\n", nullptr, 1, 3},
      {"ah8xx.chips = 2\nah8xx.kind = 0\n", "ah844", 2, -1},  // a regular file sets nothing
      {"ah8xx.chips = 0\n", nullptr, 0, -1},                  // no device 0: no search at all
  };
  for (const Case& c : cases) {
    Prepare(c.settings);
    if (c.regular_file) testutil::WriteFile(root_ / (std::string("proc/") + c.regular_file), "x");
    // Preset to -1 so that a call which leaves the kind alone can be told from one that stores it.
    int kind = -1;
    EXPECT_EQ(Ah8xxChipNr(&kind), c.count) << c.settings;
    EXPECT_EQ(kind, c.kind) << c.settings;
    Ah8xxEncClose();
    // root_ lasts for the whole test, so a file left here would still be there for the rows that
    // follow.
    if (c.regular_file) unlink((root_ / (std::string("proc/") + c.regular_file)).c_str());
  }
}

TEST_F(ah8xx, WithoutEncodersEveryRequestFails) {
  Prepare("ah8xx.chips = 0\n");
  int kind = -1;
  ASSERT_EQ(Ah8xxChipNr(&kind), 0);
  EXPECT_EQ(Ah8xxRecStart(), -1);
  EXPECT_EQ(Ah8xxRecStop(), -1);
  EXPECT_EQ(Ah8xxEncStopAll(), -1);
  EXPECT_EQ(Ah8xxEncSetCBR(0, 100), -1);
  EXPECT_EQ(Ah8xxEncCtl16(1), -1);
  EXPECT_EQ(Ah8xxDecInit(), -1);
  EXPECT_EQ(Ah8xxDecPbMode0(), -1);
  // The calls must fail before they reach a device, not because a device refused them.
  EXPECT_TRUE(SIM_Ah8xxTrace().empty());
}

TEST_F(ah8xx, RateControlSequences) {
  Prepare("ah8xx.chips = 2\nah8xx.kind = 4\n");
  ASSERT_EQ(Ah8xxChipNr(nullptr), 2);
  struct Case {
    const char* name;
    int vstd;
    int (*call)();
    std::vector<std::vector<uint32_t>> ctrls;
  };
  // The bit rate is the per-frame figure times the frame rate: 100 * 30 = 3000 for NTSC and 100 *
  // 25 = 2500 for PAL. Both HVBR upper limits fit 48 more per frame: (100 + 48) * 25 = 3700 and
  // (10 + 48) * 30 = 1740. The GOP size 7 is 30 / 4 in integer division.
  const Case cases[] = {
      {"cbr ntsc", 0, [] { return Ah8xxEncSetCBR(5, 100); },
       {{1, AH_CID_VENC_RC_TYPE, 1, 5, 1}, {1, AH_CID_VENC_CBR_BPS, 1, 5, 3000}}},
      {"hvbr level 7 pal", 1, [] { return Ah8xxEncSetHVBR(2, 100, 7); },
       {{0, AH_CID_VENC_RC_TYPE, 2, 2, 2}, {0, AH_CID_VENC_CBR_BPS, 2, 2, 2500},
        {0, AH_CID_VENC_UP_BPS, 2, 2, 3700}, {0, AH_CID_VENC_IQP, 2, 2, 24},
        {0, AH_CID_VENC_PQP, 2, 2, 29}, {0, AH_CID_VENC_LOW_QP, 2, 2, 37}}},
      {"hvbr level 0 ntsc", 0, [] { return Ah8xxEncSetHVBR(7, 10, 0); },
       {{1, AH_CID_VENC_RC_TYPE, 3, 7, 2}, {1, AH_CID_VENC_CBR_BPS, 3, 7, 300},
        {1, AH_CID_VENC_UP_BPS, 3, 7, 1740}, {1, AH_CID_VENC_IQP, 3, 7, 35},
        {1, AH_CID_VENC_PQP, 3, 7, 38}, {1, AH_CID_VENC_LOW_QP, 3, 7, 46}}},
      {"vbr level 9", 0, [] { return Ah8xxEncSetVBR(0, 9); },
       {{0, AH_CID_VENC_RC_TYPE, 0, 0, 0}, {0, AH_CID_VENC_PQP, 0, 0, 24}, {0, AH_CID_VENC_IQP, 0, 0, 20}}},
      {"gop", 0, [] { return Ah8xxEncFpsCtl(4, 4, 30); }, {{1, AH_CID_VENC_GOPSIZE, 0, 4, 7}}},
      {"keyframe", 0, [] { return Ah8xxEncSetKeyframeMode(3, 2); }, {{0, AH_CID_VENC_ETYPE, 3, 3, 2}}},
  };
  for (const Case& c : cases) {
    Init(c.vstd);
    EXPECT_EQ(c.call(), 0) << c.name;
    EXPECT_EQ(Ctrls(), c.ctrls) << c.name;
  }
}

TEST_F(ah8xx, FailedControlEndsTheSequence) {
  Prepare("ah8xx.chips = 1\nah8xx.kind = 4\n");
  ASSERT_EQ(Ah8xxChipNr(nullptr), 1);
  Init(0);
  SIM_Ah8xxFailCtrl(AH_CID_VENC_CBR_BPS);
  testing::internal::CaptureStdout();
  EXPECT_EQ(Ah8xxEncSetHVBR(1, 100, 2), -1);
  fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("AIDIOC_S_CTRL fails to set AH_CID_VENC_CBR_BPS\n"), std::string::npos) << out;
  // The refused request is traced too, so two entries mean the type and the bit rate; the four
  // controls that follow them in a full HVBR sequence were not sent.
  EXPECT_EQ(Ctrls().size(), 2u);
}

TEST_F(ah8xx, StartStopAndDecoderRequests) {
  Prepare("ah8xx.chips = 2\nah8xx.kind = 4\n");
  int kind = 0;
  ASSERT_EQ(Ah8xxChipNr(&kind), 2);
  StateDesc* sd = DVR_GetStateDesc();
  uint32_t saved = rd_be32(reinterpret_cast<uint8_t*>(sd->pCfg), kCfgRecMode);
  wr_be32(reinterpret_cast<uint8_t*>(sd->pCfg), kCfgRecMode, 0x200);
  Init(1);
  // Restored before Ah8xxRecStart, so the mode expected in the start request is the one
  // Ah8xxEncInit picked up.
  wr_be32(reinterpret_cast<uint8_t*>(sd->pCfg), kCfgRecMode, saved);
  ASSERT_EQ(Ah8xxDecChipNr(), 2);
  ASSERT_EQ(Ah8xxDecInit(), 0);
  EXPECT_EQ(Ah8xxRecStart(), 0);
  EXPECT_EQ(Ah8xxDecPbModeM1(), 0);
  EXPECT_EQ(Ah8xxDecCtl41Set(), 0);
  auto t = SIM_Ah8xxTrace();
  // Ah8xxDecInit adds nothing here: it runs after the trace was cleared, yet the first entry is
  // the record start.
  ASSERT_EQ(t.size(), 6u);
  // Seven big-endian words, so byte 4 * w + 3 is the low byte of word w. Byte 23 ends word 5 and
  // equals the analog mask that Init sets.
  std::vector<uint8_t> start(28, 0);
  for (int w : {1, 2, 3, 4}) start[4 * w + 3] = 1;
  start[3] = 2;  // picture-size mode of bits 8-9
  start[23] = 0xFF;
  EXPECT_EQ(t[0].word, kAIDIOC_REC_START);
  EXPECT_EQ(t[0].arg, start);
  EXPECT_EQ(t[1].unit, 1);
  EXPECT_EQ(t[2].word, kAIDIOC_START_ALL);
  EXPECT_EQ(t[3].word, kAIDIOC_PLAY_MODE);
  EXPECT_EQ(t[3].dec, true);
  EXPECT_EQ(rd_be32(t[4].arg.data(), 0), 0xFFFFFFFFu);
  EXPECT_EQ(t[5].word, kAIDIOC_DEC41);
  EXPECT_EQ(rd_be32(t[5].arg.data(), 0), 1u);
}

}  // namespace
