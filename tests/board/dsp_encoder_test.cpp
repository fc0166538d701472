// ctest-labels: sim
// The stand-in encoders against a consumer that works the ring as the record
// thread does, and against ffprobe.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "board/ah8xx.h"
#include "board/spi_dsp.h"
#include "common/state/state_desc.h"
#include "dsp_fixture.h"
#include "ring_fixture.h"
#include "sim/ah8xx_device.h"
#include "sim/ah8xx_engine.h"
#include "sim/dsp_board_engine.h"

namespace {

using ringtest::Consumer;
using ringtest::Frame;

const std::string kFree = "enc.pace = free\nboard.channels = 2\nenc.size = 176x120\n";

struct Codec {
  const char* setting;
  const char* format;
  std::vector<uint8_t> key_head;
};
const Codec kCodecs[] = {
    {"h264", "h264", {0, 0, 0, 1, 0x67}},
    {"mpeg4", "m4v", {0, 0, 1, 0xB0}},
    {"mjpeg", "mjpeg", {0xFF, 0xD8}},
};

// Slot fields of one channel's frames, then its pictures through ffprobe.
void CheckChannel(const std::vector<Frame>& fs, uint32_t chip, const Codec& c, const std::string& dir) {
  ASSERT_FALSE(fs.empty());
  std::string stream;
  for (size_t i = 0; i < fs.size(); ++i) {
    const Frame& f = fs[i];
    SCOPED_TRACE(std::string(c.format) + " ch" + std::to_string(f.ch) + " frame " + std::to_string(i));
    EXPECT_EQ(f.serno, i);
    EXPECT_EQ(f.sn, f.serno);
    EXPECT_EQ(f.st, 0u);
    EXPECT_EQ(f.chip, chip);
    EXPECT_EQ(f.w, 176u);
    EXPECT_EQ(f.h, 120u);
    EXPECT_EQ(f.rec_time, f.ts / 1000);
    if (i > 0) {
      EXPECT_EQ(f.ts - fs[i - 1].ts, i % 3 == 0 ? 34u : 33u) << "30 frames a second";
    }
    if (f.ftype == 1) {
      EXPECT_TRUE(std::equal(c.key_head.begin(), c.key_head.end(), f.pic.begin()));
    }
    stream.append(f.pic.begin(), f.pic.end());
  }
  EXPECT_EQ(fs[0].ftype, 1u);
  std::string path = dir + "/ch" + std::to_string(fs[0].ch) + "." + c.format;
  ASSERT_TRUE(testutil::WriteFile(path, stream));
  auto r = testutil::Run({"/usr/bin/ffprobe", "-v", "error", "-f", c.format, "-count_frames", "-show_entries",
                          "stream=nb_read_frames", "-of", "csv=p=0", path});
  EXPECT_EQ(r.err, "") << c.format;
  EXPECT_EQ(r.out, std::to_string(fs.size()) + "\n") << c.format;
}

// One number of the first DSP board's encoder line ("full", "stretch", ...).
unsigned long EncCounter(const std::string& name) {
  auto lines = SIM_DspEngineCounters(0);
  size_t at = lines.empty() ? std::string::npos : lines[0].find(" " + name + " ");
  return at == std::string::npos ? 0ul : strtoul(lines[0].c_str() + at + name.size() + 2, nullptr, 10);
}

class dsp_encoder : public dsptest::DspFixture {
 protected:
  void Begin(const std::string& settings) {
    Prepare(1, settings);
    StartReady();
    region_.Open();
    map_ = region_.DspMap();
    table_.board[0].data = {7, 0, &map_};
    ASSERT_EQ(SPI_SetDataSetup(0), 0);
  }
  ringtest::Region region_;
  tDspMemMap map_{};
};

constexpr size_t kFrames = 40;  // past one replayed group of pictures

TEST_F(dsp_encoder, FramesOfEveryCodecPlayInOrder) {
  testutil::TempDir dir;
  for (const Codec& c : kCodecs) {
    Begin(kFree + "enc.codec = " + c.setting + "\n");
    ASSERT_EQ(SPI_SetEncodeAll(1), 0);
    Consumer con{&region_};
    std::map<uint32_t, std::vector<Frame>> got;
    int audio = 0;
    ASSERT_TRUE(con.TakeVideo({0, 1}, kFrames, &got, &audio)) << c.format;
    EXPECT_GT(audio, 0);
    for (uint32_t ch : {0u, 1u}) CheckChannel(got[ch], 0, c, dir.path());
    TearDown();
  }
}

TEST_F(dsp_encoder, EncodingOffAndOnRestartsAtSlotZero) {
  Begin(kFree);
  ASSERT_EQ(SPI_SetEncodeAll(1), 0);
  Consumer con{&region_};
  Frame f;
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(con.Take(&f));
  ASSERT_EQ(SPI_SetEncodeAll(0), 0);
  // What the record thread does before it switches encoding on again.
  pthread_mutex_lock(&RingStateMutex);
  for (uint32_t s = 0; s < ringtest::kRecSlots; ++s) SLOT_Reclaim(&region_.rec()[s]);
  pthread_mutex_unlock(&RingStateMutex);
  RCB_Restart(region_.rcb());
  ASSERT_EQ(SPI_SetEncodeAll(1), 0);
  Consumer again{&region_};
  ASSERT_TRUE(again.Take(&f));
  EXPECT_EQ(f.voff, 0u);
  EXPECT_EQ(f.serno, 0u);
  EXPECT_EQ(f.ftype, f.dt == kDtVideo ? 1u : 0u);
}

// An encoder that began before it was asked: only the ring's very first
// frame is early, so what the record thread keeps runs on the clock, also
// after the record thread switches encoding off and on again.
TEST_F(dsp_encoder, OnlyTheRingsFirstFrameCarriesTheLead) {
  Begin(kFree + "enc.lead = 16\n");
  ASSERT_EQ(SPI_SetEncodeAll(1), 0);
  Consumer con{&region_};
  Frame first, next;
  ASSERT_TRUE(con.Take(&first));
  ASSERT_TRUE(con.Take(&next));
  EXPECT_EQ(first.rec_time, first.ts / 1000);
  EXPECT_GE(next.ts - first.ts, 16000u);
  EXPECT_LE(next.ts - first.ts, 16034u) << "one frame's time at most besides the lead";
  ASSERT_EQ(SPI_SetEncodeAll(0), 0);
  pthread_mutex_lock(&RingStateMutex);
  for (uint32_t s = 0; s < ringtest::kRecSlots; ++s) SLOT_Reclaim(&region_.rec()[s]);
  pthread_mutex_unlock(&RingStateMutex);
  RCB_Restart(region_.rcb());
  ASSERT_EQ(SPI_SetEncodeAll(1), 0);
  Consumer again{&region_};
  Frame restarted;
  ASSERT_TRUE(again.Take(&restarted));
  EXPECT_GE(restarted.ts, next.ts) << "no second early stamp";
}

TEST_F(dsp_encoder, HeldDataIsNeverOverwritten) {
  Begin(kFree);
  const uint32_t held = 256 * 1024;  // the consumer still holds the data from here on
  RCB_SetReadPos(region_.rcb(), held);
  uint8_t* canary = region_.base + ringtest::kRecBufOff + held;
  memset(canary, 0xA5, 64);
  ASSERT_EQ(SPI_SetEncodeAll(1), 0);
  Consumer con{&region_};
  con.move_read = false;
  uint32_t end = 0;
  auto full = [] { return EncCounter("full"); };
  // Slots are freed at once, so only the held data can stop the encoder:
  // it comes close to the held area, then keeps waiting for room.
  unsigned long waits = 0;
  ASSERT_TRUE(testutil::WaitUntil([&] {
    Frame f;
    while ((SLOT_GetSema(&region_.rec()[con.pos]) & 1) && con.Take(&f))
      end = std::max(end, f.dt == kDtVideo ? f.voff + f.vsz : f.aoff + f.asz);
    if (end + 8192 < held) return false;
    if (!waits) waits = full() + 20;
    return full() > waits;
  }));
  EXPECT_LE(end, held);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(canary[i], 0xA5) << i;
}

// A full ring's unit sleeps until a stretch of slots is free. A consumer
// that stalls keeps that stretch (else every later frame costs a wake); one
// that frees fewer slots than the stretch gets it fitted to what it frees.
TEST_F(dsp_encoder, RoomStretchOutlivesAStallAndFitsASmallReserve) {
  Begin(kFree);
  ASSERT_EQ(SPI_SetEncodeAll(1), 0);
  const unsigned long stretch = EncCounter("stretch");
  ASSERT_GT(stretch, 1ul);
  // Nothing is taken: the ring fills, and a wait for room ends with nothing freed.
  ASSERT_TRUE(testutil::WaitUntil([] { return EncCounter("full") >= 2; }));
  EXPECT_EQ(EncCounter("stretch"), stretch);
  Consumer con{&region_};
  Frame f;
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(con.Take(&f));
  ASSERT_TRUE(testutil::WaitUntil([] { return EncCounter("stretch") == 1; }));
  // Two freed at a time now wake it: it refills them and frames keep coming.
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(con.Take(&f));
  EXPECT_EQ(EncCounter("stretch"), 1ul);
}

class ah8xx_encoder : public ::testing::Test {
 protected:
  void TearDown() override {
    Ah8xxEncClose();
    SIM_AhEngineStopAll();
  }
  testutil::TempRoot root_;
};

// A channel's key pictures come every second of its pictures, whatever its
// rate: a viewer of a 1-frame-a-second channel gets a picture each second.
TEST_F(ah8xx_encoder, KeyPicturesComeEverySecondOfAChannelsPictures) {
  testutil::WriteFile(root_ / "board/settings",
                      "ah8xx.chips = 1\nah8xx.kind = 4\nenc.pace = free\nboard.channels = 4\nenc.size = 176x120\n");
  SIM_PrepareRoot(root_.path());
  SIM_ReloadSettings();
  ASSERT_EQ(SIM_RegisterDevices(), 0);
  int kind = 0;
  ASSERT_EQ(Ah8xxChipNr(&kind), 1);
  StateDesc* sd = DVR_GetStateDesc();
  sd->vstd = 0;
  sd->total_chnr = 4;
  sd->analog_mask = 0xF;
  ASSERT_EQ(Ah8xxEncInit(sd), 0);
  struct Case {
    uint32_t ch;
    int rate;  // 0: the chip's own rate
    size_t group;
  } cases[] = {{0, 1, 1}, {1, 4, 4}, {2, 0, 30}};
  for (const Case& c : cases) {
    if (c.rate) {
      ASSERT_EQ(Ah8xxEncSetChMode(static_cast<int>(c.ch), 0, c.rate), 0);
    }
  }
  ringtest::Region region;
  region.Open();
  std::vector<uint8_t> info = region.AhInfo();
  ASSERT_EQ(Ah8xxEncGetInfo(info.data()), 0);
  ASSERT_EQ(Ah8xxRecStart(), 0);
  Consumer con{&region};
  std::map<uint32_t, std::vector<Frame>> got;
  int audio = 0;
  ASSERT_TRUE(con.TakeVideo({0, 1, 2}, 2 * 30 + 1, &got, &audio));
  for (const Case& c : cases) {
    SCOPED_TRACE("ch" + std::to_string(c.ch));
    const std::vector<Frame>& fs = got[c.ch];
    for (size_t i = 0; i < fs.size(); ++i) EXPECT_EQ(fs[i].ftype, i % c.group == 0 ? 1u : 2u) << i;
  }
}

TEST_F(ah8xx_encoder, FramesOfEveryCodecPlayInOrderAndRestartAtSlotZero) {
  testutil::TempDir dir;
  for (const Codec& c : kCodecs) {
    testutil::WriteFile(root_ / "board/settings",
                        "ah8xx.chips = 2\nah8xx.kind = 4\nenc.pace = free\nboard.channels = 8\nenc.size = 176x120\n"
                        "enc.codec = " + std::string(c.setting) + "\n");
    SIM_PrepareRoot(root_.path());
    SIM_ReloadSettings();
    ASSERT_EQ(SIM_RegisterDevices(), 0);
    int kind = 0;
    ASSERT_EQ(Ah8xxChipNr(&kind), 2);
    StateDesc* sd = DVR_GetStateDesc();
    sd->vstd = 0;
    sd->total_chnr = 8;
    sd->analog_mask = 0xFF;
    ASSERT_EQ(Ah8xxEncInit(sd), 0);
    ringtest::Region region;
    region.Open();
    std::vector<uint8_t> info = region.AhInfo();
    ASSERT_EQ(Ah8xxEncGetInfo(info.data()), 0);
    EXPECT_EQ(info, region.AhInfo()) << "the description is left unchanged";
    ASSERT_EQ(Ah8xxRecStart(), 0);
    Consumer con{&region};
    std::map<uint32_t, std::vector<Frame>> got;
    int audio = 0;
    ASSERT_TRUE(con.TakeVideo({1, 5}, kFrames, &got, &audio)) << c.format;
    CheckChannel(got[1], 0, c, dir.path());
    CheckChannel(got[5], 1, c, dir.path());

    ASSERT_EQ(Ah8xxEncStopAll(), 0);
    pthread_mutex_lock(&RingStateMutex);
    for (uint32_t s = 0; s < ringtest::kRecSlots; ++s) SLOT_Reclaim(&region.rec()[s]);
    pthread_mutex_unlock(&RingStateMutex);
    RCB_Restart(region.rcb());
    ASSERT_EQ(Ah8xxEncStartAll(), 0);
    Consumer again{&region};
    Frame f;
    ASSERT_TRUE(again.Take(&f));
    EXPECT_EQ(f.voff, 0u);
    EXPECT_EQ(f.serno, 0u);
    TearDown();
  }
}

}  // namespace
