// ctest-labels: sim
// The stand-in decoders consume playback slots that a clip fills the way the
// playback thread does.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "board/ah8xx.h"
#include "board/board_ioc.h"
#include "board/spi_dsp.h"
#include "dsp_fixture.h"
#include "ring_fixture.h"
#include "sim/ah8xx_engine.h"
#include "sim/board.h"
#include "sim/dsp_board_engine.h"
#include "sim/standin_codec.h"

namespace {

// Milliseconds since 1970: divided by 1000 it gives the rec_time of the first frame.
constexpr uint64_t kTs0 = 1700000000000ull;
constexpr uint32_t kAaBufOff = ringtest::kPbBufOff + ringtest::kPbBufSize;

// Feeds a clip into the unit's 10 slots in order, each once it is free:
// frame i gets sema 3 (sema 1, no picture, every `skip`th), rec_time and TS.
struct Feeder {
  const ringtest::Region* r;
  std::vector<SimFrame> clip;
  uint32_t pos = 0, off = 0;
  // Returns false, with both positions unchanged, when the slot is not freed in time. The index i
  // selects the picture, repeating the clip, and sets the time stamp at 40 ms per frame.
  bool Put(size_t i, uint32_t sema) {
    HX320Hdr* h = &r->pb()[pos];
    if (!testutil::WaitUntil([&] { return SLOT_GetSema(h) == 0; })) return false;
    const std::vector<uint8_t>& pic = clip[i % clip.size()].data;
    // A frame is never split. When its 32 leading bytes and the picture do not fit before the end
    // of the buffer, it starts again at offset 0.
    if (off + 32 + pic.size() > ringtest::kPbBufSize) off = 0;
    uint8_t* d = r->base + ringtest::kPbBufOff + off;
    memset(d, 0, 32);
    memcpy(d + 32, pic.data(), pic.size());
    memset(static_cast<void*>(h), 0, sizeof(*h));
    h->frame = (kDtVideo << 24);
    h->voff = off;
    h->vsz = uint32_t(32 + pic.size());
    h->rec_time = uint32_t((kTs0 + 40 * i) / 1000);
    h->TS = kTs0 + 40 * i;
    // The semaphore comes last, since a value other than 0 hands the slot to the decoder. Set
    // earlier, it would let the decoder read a half-filled header.
    SLOT_SetSema(h, sema);
    off += uint32_t(32 + pic.size());
    pos = (pos + 1) % 10;
    return true;
  }
  // A semaphore of 0 means that the decoder has finished with the slot; all ten must be in that
  // state.
  bool AllFree() const {
    for (int s = 0; s < 10; ++s)
      if (SLOT_GetSema(&r->pb()[s]) != 0) return false;
    return true;
  }
};

std::vector<SimFrame> Clip() {
  std::vector<SimFrame> clip;
  EXPECT_EQ(SIM_EncodeGop(kSimH264, 176, 120, 0, 0, 30, &clip), 0);
  return clip;
}

class dsp_decoder : public dsptest::DspFixture {
 protected:
  // Brings board 0 to the point where it decodes: it must know the memory map and have a decoding
  // mask before play mode is switched on.
  void Begin() {
    Prepare(1);
    StartReady();
    region_.Open();
    map_ = region_.DspMap();
    // The audio-alarm slot after the playback slots, its buffer after theirs.
    tDspMapEntry& aa = map_.e[6];
    aa.count = 1;
    // The ten playback headers take 256 bytes each, so this one starts 2560 bytes behind the
    // first.
    aa.hdr_addr = region_.phys + ringtest::kPbHdrOff + 10 * 256;
    aa.data_addr = region_.phys + kAaBufOff;
    aa.data_size = 16384;
    // The board entry keeps a pointer to map_, which is therefore a member and not a local of
    // Begin.
    table_.board[0].data = {7, 0, &map_};
    ASSERT_EQ(SPI_SetDataSetup(0), 0);
    be32 mask{0x10};
    ASSERT_EQ(SPI_CmdIoctl(0, kSPI_IOC_FUNC_MASK, &mask), 0);
    ASSERT_EQ(SPI_SetDecodeModeAll(1), 0);
  }
  std::string Counters() {
    auto l = SIM_DspEngineCounters(0);
    return l.empty() ? "" : l.back();
  }
  ringtest::Region region_;
  tDspMemMap map_{};
};

TEST_F(dsp_decoder, ConsumesInOrderAndPublishesTheLastFrame) {
  Begin();
  Feeder f{&region_, Clip()};
  const size_t n = 45;  // past the first loop of the ring and the group
  // Frames 8, 17, 26, 35 and 44 get semaphore 1. The last frame put is thus one without a picture.
  for (size_t i = 0; i < n; ++i) ASSERT_TRUE(f.Put(i, i % 9 == 8 ? 1 : 3)) << i;
  ASSERT_TRUE(testutil::WaitUntil([&] { return f.AllFree(); }));
  // 5 of the 45 carry no picture and are skipped; the rest decode cleanly.
  EXPECT_EQ(Counters(), "decoder pos 5 frames 40 skipped 5 pictures 40 errors 0");
  RingCtrlBlock* b = region_.rcb();
  // Frame 44 went into slot 4. The read position must reach the end of this slot although it was
  // skipped, while the time shown stays at frame 43, the last one with a picture: 43 * 40 ms =
  // 1720 ms after the start.
  const HX320Hdr* last = &region_.pb()[(n - 1) % 10];
  EXPECT_EQ(RCB_DecReadPos(b, 0), uint32_t{last->voff} + uint32_t{last->vsz});
  EXPECT_EQ(RCB_DecShownSec(b, 0), uint32_t((kTs0 + 40 * 43) / 1000)) << "the last decoded frame";
  EXPECT_EQ(RCB_DecShownTS(b, 0), kTs0 + 40 * 43);
}

TEST_F(dsp_decoder, PauseHoldsTheSlotsAndRestartGoesBackToSlotZero) {
  Begin();
  Feeder f{&region_, Clip()};
  for (size_t i = 0; i < 3; ++i) ASSERT_TRUE(f.Put(i, 3));
  ASSERT_TRUE(testutil::WaitUntil([&] { return f.AllFree(); }));
  // Mode 2 pauses the decoder: a slot filled now keeps its semaphore of 3, and the counters stand
  // still until mode 1 returns.
  ASSERT_EQ(SPI_SetDecodeModeAll(2), 0);
  ASSERT_TRUE(f.Put(3, 3));
  EXPECT_EQ(SLOT_GetSema(&region_.pb()[3]), 3u);
  EXPECT_EQ(Counters(), "decoder pos 3 frames 3 skipped 0 pictures 3 errors 0");
  ASSERT_EQ(SPI_SetDecodeModeAll(1), 0);
  ASSERT_TRUE(testutil::WaitUntil([&] { return f.AllFree(); }));

  ASSERT_EQ(SPI_SignalPbVideo(0), 0);
  // After the signal the decoder expects slot 0 next, so the feeder has to go back too. If it
  // carried on at slot 4, the frame would not be found.
  f.pos = 0;
  ASSERT_TRUE(f.Put(0, 3));
  ASSERT_TRUE(testutil::WaitUntil([&] { return f.AllFree(); }));
  EXPECT_EQ(Counters(), "decoder pos 1 frames 5 skipped 0 pictures 5 errors 0");
}

TEST_F(dsp_decoder, FrozenDecoderKeepsItsSlotsWhateverTheMode) {
  Begin();
  Feeder f{&region_, Clip()};
  ASSERT_TRUE(f.Put(0, 3));
  ASSERT_TRUE(testutil::WaitUntil([&] { return f.AllFree(); }));
  std::vector<std::string> reply;
  ASSERT_EQ(SIM_Execute("dsp freeze 0 1", &reply), 0);
  ASSERT_TRUE(f.Put(1, 3));
  ASSERT_EQ(SPI_SetDecodeModeAll(1), 0);  // a new play mode does not thaw it
  ASSERT_TRUE(f.Put(2, 3));
  EXPECT_EQ(SLOT_GetSema(&region_.pb()[1]), 3u);
  EXPECT_EQ(Counters(), "decoder pos 1 frames 1 skipped 0 pictures 1 errors 0");
  ASSERT_EQ(SIM_Execute("dsp freeze 0 0", &reply), 0);
  ASSERT_TRUE(testutil::WaitUntil([&] { return f.AllFree(); }));
  // The two frames put during the freeze are decoded after the thaw, none lost: one before and two
  // now make three.
  EXPECT_EQ(Counters(), "decoder pos 3 frames 3 skipped 0 pictures 3 errors 0");
}

TEST_F(dsp_decoder, AudioAlarmSlotIsTakenOnSignalUnlessHeld) {
  Begin();
  // Slot 10, the one directly behind the ten playback slots.
  HX320Hdr* aa = region_.pb() + 10;
  uint8_t* buf = region_.base + kAaBufOff;
  // Two different halves of 1024 bytes, so that the reply shows whether each was read from its own
  // place.
  memset(buf, 0xA1, 1024);
  memset(buf + 1024, 0xB2, 1024);
  memset(static_cast<void*>(aa), 0, sizeof(*aa));
  aa->frame = kDtAudio << 24;
  aa->vsz = 2048;
  SLOT_SetSema(aa, kSemaShow);
  std::vector<std::string> reply;
  ASSERT_EQ(SIM_Execute("dsp audiohold 0 1", &reply), 0);
  ASSERT_EQ(SPI_SignalPbAudioAll(), 0);
  EXPECT_EQ(SLOT_GetSema(aa), kSemaShow) << "a held board leaves the slot busy";
  ASSERT_EQ(SIM_Execute("dsp audiohold 0 0", &reply), 0);
  // Lifting the hold does not take the slot by itself; it needs a new signal.
  ASSERT_EQ(SPI_SignalPbAudioAll(), 0);
  EXPECT_EQ(SLOT_GetSema(aa), 0u);
  reply.clear();
  ASSERT_EQ(SIM_Execute("dsp audio 0", &reply), 0);
  ASSERT_EQ(reply.size(), 3u);
  // The refused signal was not counted: one take, with all 2048 bytes.
  EXPECT_EQ(reply[0], "takes 1 bytes 2048");
  std::string a, b;
  for (int i = 0; i < 1024; ++i) a += "a1", b += "b2";
  EXPECT_EQ(reply[1], a);
  EXPECT_EQ(reply[2], b);
}

class ah8xx_decoder : public ::testing::Test {
 protected:
  // The devices are closed before the engines behind them are stopped.
  void TearDown() override {
    Ah8xxDecClose();
    Ah8xxEncClose();
    SIM_AhEngineStopAll();
  }
  testutil::TempRoot root_;
};

TEST_F(ah8xx_decoder, HeaderWaitAndBufferQueryFollowTheSlots) {
  testutil::WriteFile(root_ / "board/settings", "ah8xx.chips = 1\nah8xx.kind = 4\n");
  SIM_PrepareRoot(root_.path());
  SIM_ReloadSettings();
  ASSERT_EQ(SIM_RegisterDevices(), 0);
  int kind = 0;
  ASSERT_EQ(Ah8xxChipNr(&kind), 1);
  ASSERT_EQ(Ah8xxDecChipNr(), 1);
  ASSERT_EQ(Ah8xxDecInit(), 0);
  ringtest::Region region;
  region.Open();
  std::vector<uint8_t> info = region.AhInfo();
  ASSERT_EQ(Ah8xxDecGetInfo(0, info.data()), 0);
  uint8_t query[12] = {};  // word 2: decoder 0
  Feeder f{&region, Clip()};

  ASSERT_EQ(Ah8xxDecPbModeM1(), 0);  // paused: slots stay taken
  // Ten frames fill every slot, and the pause keeps them there.
  for (size_t i = 0; i < 10; ++i) ASSERT_TRUE(f.Put(i, 3));
  EXPECT_NE(Ah8xxDecWaitHeader(0, 0), 0);
  EXPECT_NE(Ah8xxDecWaitBuffer(query), 0) << "no room while every slot is taken";

  ASSERT_EQ(Ah8xxDecPbMode1(), 0);
  // Slot 9 is the last one filled, and slots are consumed in order, so once it is free all the
  // others are too.
  ASSERT_TRUE(testutil::WaitUntil([&] { return Ah8xxDecWaitHeader(0, 9) == 0; }));
  EXPECT_EQ(Ah8xxDecWaitBuffer(query), 0);
  EXPECT_TRUE(f.AllFree());
  auto lines = SIM_AhEngineCounters();
  ASSERT_FALSE(lines.empty());
  // Ten frames bring the position round to slot 0 again.
  EXPECT_EQ(lines.back(), "vd0 pos 0 frames 10 skipped 0 pictures 10 errors 0");

  ASSERT_EQ(Ah8xxDecPbMode0(), 0);
  ASSERT_TRUE(f.Put(10, 3));
  // Without a play mode, frame 10 waits in slot 0. The reset must leave the decoder looking at
  // that slot, or the frame would never be taken.
  ASSERT_EQ(Ah8xxDecResetAll(), 0);
  ASSERT_EQ(Ah8xxDecPbMode1(), 0);
  EXPECT_TRUE(testutil::WaitUntil([&] { return f.AllFree(); })) << "the reset decoder starts at slot 0";

  // Frozen, whatever the play mode: the slots stay taken until it thaws.
  std::vector<std::string> reply;
  ASSERT_EQ(SIM_Execute("ah8xx freeze 0 1", &reply), 0);
  ASSERT_EQ(Ah8xxDecPbMode1(), 0);
  // The feeder is at slot 1 by now, which is the slot the two header waits below ask about.
  ASSERT_TRUE(f.Put(11, 3));
  EXPECT_NE(Ah8xxDecWaitHeader(0, 1), 0);
  ASSERT_EQ(SIM_Execute("ah8xx freeze 0 0", &reply), 0);
  EXPECT_EQ(Ah8xxDecWaitHeader(0, 1), 0) << "the wait blocks until the slot is free";
}

TEST_F(ah8xx_decoder, BufferQueryPlacesTheRequestWhereNoUndecodedFrameIs) {
  testutil::WriteFile(root_ / "board/settings", "ah8xx.chips = 1\nah8xx.kind = 4\n");
  SIM_PrepareRoot(root_.path());
  SIM_ReloadSettings();
  ASSERT_EQ(SIM_RegisterDevices(), 0);
  int kind = 0;
  ASSERT_EQ(Ah8xxChipNr(&kind), 1);
  ASSERT_EQ(Ah8xxDecChipNr(), 1);
  ASSERT_EQ(Ah8xxDecInit(), 0);
  ringtest::Region region;
  region.Open();
  std::vector<uint8_t> info = region.AhInfo();
  ASSERT_EQ(Ah8xxDecGetInfo(0, info.data()), 0);
  ASSERT_EQ(Ah8xxDecPbModeM1(), 0);  // paused: what is put stays undecoded
  HX320Hdr* h = region.pb();
  // One undecoded frame covers bytes 1000 to 1499; the rows ask for room around it.
  h->voff = 1000;
  h->vsz = 500;
  SLOT_SetSema(h, kSemaShow);
  constexpr uint32_t kEnd = ringtest::kPbBufSize;
  // Wanted position and size, the expected result, and the position granted. Touching is allowed:
  // 0 + 1000 ends where the frame starts, and 1500 is the first byte behind it. A request that
  // would pass the end moves to 0, where 200 bytes fit but 1200 would run into the frame.
  struct Row {
    uint32_t pos, size;
    int result;
    uint32_t at;
  } rows[] = {
      {0, 1000, 0, 0},              // before the frame
      {1500, 100, 0, 1500},         // after it
      {900, 200, -1, 0},            // over it
      {kEnd - 100, 200, 0, 0},      // past the end: from the start
      {kEnd - 100, 1200, -1, 0},    // ... where the frame is
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.pos << "+" << r.size);
    uint8_t q[12] = {};
    wr_be32(q, 0, r.pos);
    wr_be32(q, 4, r.size);
    int got = Ah8xxDecWaitBuffer(q);
    // Any failure code counts as -1 here; only zero or not zero matters.
    EXPECT_EQ(got == 0 ? 0 : -1, r.result);
    if (got == 0) {
      // On success the first word of the query is overwritten with the position to use, high byte
      // first.
      EXPECT_EQ(rd_be32(q, 0), r.at);
    }
  }
}

}  // namespace
