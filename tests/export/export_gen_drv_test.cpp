// DRV clips read back record by record: headers and extra blocks, spread
// audio, event numbering, roll-over, the voice-alarm slice, and the frames a
// foreign disk makes unusable.
#include <gtest/gtest.h>

#include "common/state/state_desc.h"
#include "export_store.h"

namespace {

using exptest::DrvRec;
using exptest::Plain;
using exptest::XFrame;

// Fills each KiB with one value, seed + KiB index + 1, so a byte read back tells which stored KiB
// it came from. The + 1 keeps the first KiB of a block with seed 0 apart from the zeros a dropped
// slot reads as. The cast wraps large seeds at 256.
std::vector<uint8_t> AudioBlock(size_t n, uint8_t seed) {
  std::vector<uint8_t> a(n);
  for (size_t i = 0; i < n; ++i) a[i] = static_cast<uint8_t>(seed + i / 1024 + 1);
  return a;
}

class export_gen_drv : public ::testing::Test {
 protected:
  exptest::ExportStore s_;
  std::vector<DrvRec> Clip(const std::string& rel) { return exptest::ParseDrv(s_.Out(rel)); }
};

TEST_F(export_gen_drv, SpanInOneFileParsesBack) {
  std::vector<XFrame> f;
  for (int i = 0; i < 4; ++i) {
    XFrame x = Plain(1000 + i, 0, 100 + static_cast<size_t>(i));
    x.title = "GATE";
    x.text = "POS 12.50";
    f.push_back(x);
  }
  // 14 KiB is what remains of a 16-slot block once the two slots masked below are dropped, so the
  // stored bytes and the mask agree.
  f[2].audio = AudioBlock(14 * 1024, 0);
  f[2].mask = 0x0005;  // blocks 0 and 2 dropped at recording
  s_.File(0, 300, f);
  s_.info.bAudio = 1;
  ASSERT_EQ(EXP_GenDrv(&s_.info), 0);
  EXPECT_STREQ(s_.info.FirstFileName, "../20240101/120000/NORMAL/[000001].drv");
  const std::vector<DrvRec> recs = Clip("NORMAL/[000001].drv");
  // Four video records and one audio record, the latter from the third frame.
  ASSERT_EQ(recs.size(), 5u);
  size_t v = 0;
  for (const DrvRec& r : recs) {
    const auto* b = reinterpret_cast<const uint8_t*>(&r.h);
    EXPECT_EQ(b[0], '@');
    EXPECT_EQ(b[1], '6');
    EXPECT_EQ(b[15], DB_GetHdrChecksum(&r.h));
    uint8_t x = 0;
    // The second half of the header has its own check byte: byte 31 is the XOR of bytes 16 to 30.
    for (int i = 16; i < 31; ++i) x ^= b[i];
    EXPECT_EQ(b[31], x);
    if (static_cast<uint32_t>(r.h.w12) & kHdr12Audio) {
      ASSERT_EQ(r.payload.size(), 16384u);
      for (int slot = 0; slot < 16; ++slot) {
        // Dropped slots read as zero and the stored KiBs close up around them. Slot 1 takes stored
        // KiB 0, value 1; slot 3 takes KiB 1, value 3 - 1 = 2; slot 15 takes KiB 13, value 14.
        const uint8_t want = slot == 0 || slot == 2 ? 0 : static_cast<uint8_t>(slot == 1 ? 1 : slot - 1);
        EXPECT_EQ(static_cast<uint8_t>(r.payload[static_cast<size_t>(slot) * 1024]), want) << slot;
      }
      EXPECT_FALSE(r.has_extra);
      // Skips the increment of v, which indexes the source frames and so may count video records
      // only.
      continue;
    }
    ASSERT_TRUE(r.has_extra);
    EXPECT_EQ(static_cast<uint32_t>(r.e.type), 0u);
    EXPECT_EQ(static_cast<uint32_t>(r.e.length), 108u);
    EXPECT_STREQ(r.e.title, "GATE");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.e.text_block)), "POS 12.50");
    EXPECT_EQ(r.payload, std::string(f[v].video.begin(), f[v].video.end()));
    ++v;
  }
  EXPECT_EQ(v, 4u);
  EXPECT_TRUE(s_.Exists("NORMAL/readme.txt"));
}

TEST_F(export_gen_drv, EventClipsNumberFromZeroAndPostStartsTheNext) {
  // 995 lies before the event and must stay out of both clips. 1003 equals the event's end time,
  // so the end counts as inside.
  s_.File(0, 300, {Plain(995, 0, 50), Plain(1001, 0, 50), Plain(1003, 0, 50)});
  ent_local_db_struct e{};
  e.event_time = 1000;
  e.end_time = 1003;
  e.start_normal_no = 300;
  e.end_normal_no = 300;
  // The event's own file holds the two frames from before the event; they become clip 000000.
  std::vector<ent_list_row> rows = {s_.Event(0, 256, {Plain(998, 0, 50), Plain(999, 0, 50)}, e, 0)};
  std::vector<uint32_t> sel = {1};
  s_.info.DataType = kExpDataEvent;
  s_.info.pAlmList = rows.data();
  s_.info.Selected = sel.data();
  s_.info.Arraysize = 1;
  ASSERT_EQ(EXP_GenDrv(&s_.info), 0);
  EXPECT_STREQ(s_.info.FirstFileName, "../20240101/120000/EVENT/0001/[000000].drv");
  EXPECT_EQ(Clip("EVENT/0001/[000000].drv").size(), 2u);
  EXPECT_EQ(Clip("EVENT/0001/[000001].drv").size(), 2u);  // 1001 and 1003
  EXPECT_TRUE(s_.Exists("EVENT/readme.txt"));
  EXPECT_FALSE(s_.Exists("NORMAL"));
}

TEST_F(export_gen_drv, RollOverAtTheLimitAnExactHitIncluded) {
  // Each video record is 32 + 116 + 148 bytes: two reach 592 exactly.
  std::vector<XFrame> f;
  for (int i = 0; i < 5; ++i) f.push_back(Plain(1000 + i, 0, 116));
  s_.File(0, 300, f);
  // The third record would not fit after 592 bytes and opens the next clip, so five records split
  // 2, 2 and 1.
  EXP_SetRollOverBytes(592);
  ASSERT_EQ(EXP_GenDrv(&s_.info), 0);
  EXPECT_EQ(Clip("NORMAL/[000001].drv").size(), 2u);
  EXPECT_EQ(s_.Out("NORMAL/[000001].drv").size(), 592u);
  EXPECT_EQ(Clip("NORMAL/[000002].drv").size(), 2u);
  EXPECT_EQ(Clip("NORMAL/[000003].drv").size(), 1u);
}

TEST_F(export_gen_drv, VoiceAlarmClipHoldsOneChannelsSlices) {
  std::vector<XFrame> f = {Plain(1000, 0, 40), Plain(1001, 0, 40)};
  // The seed is the frame's time cut to a byte, 1000 to 232 and 1001 to 233, which tells the two
  // blocks apart in the clip.
  for (XFrame& x : f) x.audio = AudioBlock(16384, static_cast<uint8_t>(x.t));
  s_.File(0, 300, f);
  s_.info.bAudio = 1;
  s_.info.DeterrentNo = 3;
  s_.info.ChannelCount = 4;
  StateDesc* sd = DVR_GetStateDesc();
  ASSERT_NE(sd, nullptr);
  // The state descriptor lives outside the fixture, so the old channel is put back at the end of
  // the test.
  const int16_t keep = sd->mon[sd->cur_mon].single_ch_idx;
  sd->mon[sd->cur_mon].single_ch_idx = 2;
  ASSERT_EQ(EXP_GenDrv(&s_.info), 0);
  const std::string clip = s_.Out("digital_deterrent/deterrent_03.adpcm");
  // With four channels each 16384-byte block gives 4096 bytes per channel, and there are two
  // blocks.
  ASSERT_EQ(clip.size(), 2u * 4096);
  // Channel 2's quarter of each block: its 1 KiB slots 8-11.
  EXPECT_EQ(static_cast<uint8_t>(clip[0]), static_cast<uint8_t>(1000 + 8 + 1));
  // The last KiB of the second slice is slot 11 of the second block: 1001 + 11 + 1 = 1013, which
  // is 245 as a byte.
  EXPECT_EQ(static_cast<uint8_t>(clip[4096 + 3 * 1024]), static_cast<uint8_t>(1001 + 11 + 1));
  EXPECT_FALSE(s_.Exists("digital_deterrent/readme.txt"));
  // A monitor channel the unit does not have writes nothing.
  sd->mon[sd->cur_mon].single_ch_idx = 9;
  ASSERT_EQ(EXP_GenDrv(&s_.info), 0);
  // The same file name is used again, so an empty result also shows that the first run's 8192
  // bytes are gone.
  EXPECT_EQ(s_.Out("digital_deterrent/deterrent_03.adpcm").size(), 0u);
  sd->mon[sd->cur_mon].single_ch_idx = keep;
}

TEST_F(export_gen_drv, ForeignSizesArePassedOver) {
  std::vector<XFrame> f = {Plain(1000, 0, 40), Plain(1001, 0, 40), Plain(1002, 0, 40), Plain(1003, 0, 40)};
  f[1].audio = AudioBlock(2048, 1);
  f[1].audio_size = 40000;  // above what a block may hold: no audio
  f[2].audio = AudioBlock(2048, 2);
  f[2].mask = 0x0001;  // the mask asks 15 KiB of a 2 KiB block
  s_.File(0, 300, f);
  s_.info.bAudio = 1;
  ASSERT_EQ(EXP_GenDrv(&s_.info), 0);
  std::vector<DrvRec> recs = Clip("NORMAL/[000001].drv");
  int audio = 0;
  for (const DrvRec& r : recs) {
    if (!(static_cast<uint32_t>(r.h.w12) & kHdr12Audio)) continue;
    ++audio;
    // The record is a full 16 KiB although only 2 KiB were stored; slots 1 and 2 get those, and
    // slots past them are zero.
    ASSERT_EQ(r.payload.size(), 16384u);
    EXPECT_EQ(static_cast<uint8_t>(r.payload[0]), 0);         // dropped slot
    EXPECT_EQ(static_cast<uint8_t>(r.payload[1024]), 2 + 1);  // the stored bytes
    EXPECT_EQ(static_cast<uint8_t>(r.payload[3 * 1024]), 0);  // nothing stored for it
  }
  // Only the third frame counts: the second has an unusable size and the other two carry no audio.
  EXPECT_EQ(audio, 1);
}

TEST_F(export_gen_drv, GprmcOfAnUnselectedFrameGoesToTheNextWritten) {
  const std::string rmc = "$GPRMC,120000,A,2503.0000,N,12130.0000,E,0.0,0.0,010124,,";
  std::vector<XFrame> f = {Plain(1000, 1, 40), Plain(1001, 0, 40), Plain(1002, 0, 40)};
  f[0].text = rmc;
  s_.File(0, 300, f);
  // Bit 0 selects channel 0 alone, so the first frame, on channel 1, is not written but its
  // position sentence must survive.
  s_.info.sChannel = 0x1;
  ASSERT_EQ(EXP_GenDrv(&s_.info), 0);
  const std::vector<DrvRec> recs = Clip("NORMAL/[000001].drv");
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(recs[0].e.text_block)), rmc);
  // The held sentence is used once; the record after it has empty text again.
  EXPECT_EQ(recs[1].e.text_block[0], 0);
}

TEST_F(export_gen_drv, NoPartNoClip) {
  s_.File(0, 300, {Plain(1000, 0, 40)});
  // The span starts after the only frame, so nothing matches and the call reports failure.
  s_.info.sTime = 2000;
  s_.info.eTime = 3000;
  EXPECT_EQ(EXP_GenDrv(&s_.info), -1);
}

}  // namespace
