// ctest-labels: web_reader
#include "store/web_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "store_builder.h"
#include "test_util.h"

using storetest::Frame;
using storetest::Frames;

namespace {

constexpr uint32_t kAll = 0xFFFFFFFFu;

class web_reader : public ::testing::Test {
 protected:
  // The list is built after the files are added, so that an open finds them. Each file holds 20
  // frames one second apart; even times are channel 0 and odd times channel 1, which the speed
  // cases rely on.
  void SetUp() override {
    pb_web_obj_init();
    // 256-257 on disk 0 (100-139), 512-513 on disk 1 (200-239); 513, the
    // newest, is in the slot copies like the others. Channels 0 and 1 alternate.
    store_.AddFile(0, 256, Frames(100, 20, 1, 2));
    store_.AddFile(0, 257, Frames(120, 20, 1, 2));
    store_.AddFile(1, 512, Frames(200, 20, 1, 2));
    store_.AddFile(1, 513, Frames(220, 20, 1, 2));
    store_.BuildList();
  }
  // The slots are global, so a test that stops at a failed ASSERT must not leave one taken for the
  // next.
  void TearDown() override { pb_web_close_all(); }

  int InUse() {
    int n = 0;
    for (const web_pb_slot& w : my_web) n += w.in_use != 0;
    return n;
  }
  // Times of the frames with video, until the slot ends or max.
  std::vector<int32_t> Read(int h, int speed, size_t max = 200, bool event = false) {
    // A read that delivers no video is passed over and the loop goes on; only -1 ends it. Stopping
    // at max leaves the slot open at its position, so a test can read on from there, even in the
    // other direction. Reading to -1 frees the slot.
    std::vector<int32_t> v;
    while (v.size() < max) {
      sram_struct d{};
      int r = event ? pb_web_event_read_frame(h, &d, audio_, video_.data(), speed, kAll, kAll)
                    : pb_web_read_frame(h, &d, audio_, video_.data(), speed, kAll, kAll);
      if (r == -1) break;
      if (r == PB_FRAME_DELIVERED) v.push_back(static_cast<int32_t>(d.rec_time_t));
    }
    return v;
  }

  // Declared before store_, so the root is set before the store is built and is removed after the
  // store is gone.
  testutil::TempRoot root_{false};
  storetest::Store store_;
  uint8_t audio_[kPbAudioArea];
  std::vector<uint8_t> video_ = std::vector<uint8_t>(kPbMaxVideo);
};

TEST_F(web_reader, SeventeenthOpenFailsAndEndsAreFreed) {
  int h = -1;
  for (int i = 0; i < kWebSlots; ++i) ASSERT_EQ(pb_web_open(&h, 105), 0) << i;
  EXPECT_EQ(pb_web_open(&h, 105), -1);
  EXPECT_EQ(InUse(), kWebSlots);
  pb_web_close_all();
  EXPECT_EQ(InUse(), 0);
  // In the newest file, and after the copy's last frame.
  ASSERT_EQ(pb_web_open(&h, 225), 0);
  EXPECT_EQ(Read(h, 1).front(), 225);
  pb_web_close_all();
  // The last frame is at 239, so 240 is one past the end. That gives -2, distinct from the -1 for
  // no free slot, and takes no slot.
  EXPECT_EQ(pb_web_open(&h, 240), -2);
  EXPECT_EQ(InUse(), 0);
}

// At speed n each channel delivers its own nth frame. From 100 at x2, channel 0 drops 100 and
// gives 102, channel 1 drops 101 and gives 103. From 137 at x4, channel 1 counts 137, 139, 201,
// 203 and channel 0 counts 138, 200, 202, 204, so 203 and 204 come first.
TEST_F(web_reader, SpeedThinsEachChannel) {
  const struct {
    int32_t q;
    int speed;
    std::vector<int32_t> want;
  } cases[] = {
      {100, 1, {100, 101, 102, 103}},
      {100, 2, {102, 103, 106, 107}},
      {100, 4, {106, 107, 114, 115}},
      {119, -2, {115, 114, 111, 110}},  // turning back first steps over 118
      {119, -4, {111, 110, 103, 102}},
      {137, 4, {203, 204, 211, 212}},  // counters run on across files and disks
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.q) + " x" + std::to_string(c.speed));
    int h = -1;
    ASSERT_EQ(pb_web_open(&h, c.q), 0);
    // The read stops at the wanted count, before the recordings end, so the slot is still open and
    // has to be closed here.
    EXPECT_EQ(Read(h, c.speed, c.want.size()), c.want);
    pb_web_close(h);
  }
}

TEST_F(web_reader, TypeMaskKeepsAudio) {
  std::vector<Frame> f = Frames(300, 2);
  f[0].type = 3;
  f[0].audio = 64;
  store_.AddFile(2, 1024, f);
  store_.AddFile(2, 1025, Frames(310, 2));
  store_.BuildList();
  int h = -1;
  ASSERT_EQ(pb_web_open(&h, 300), 0);
  sram_struct d{};
  // Mask 0x2 holds back the video of the type 3 frame. The result is then PB_FRAME_NONE, yet the
  // audio has been filled in, so a caller must look at audio_size even when no video is delivered.
  ASSERT_EQ(pb_web_read_frame(h, &d, audio_, video_.data(), 1, 0x2, kAll), PB_FRAME_NONE);
  EXPECT_EQ(d.video_size, 0u);
  EXPECT_EQ(d.audio_size, 64u);
  EXPECT_EQ(audio_[10], storetest::AudioByte(300, 10));
  ASSERT_EQ(pb_web_read_frame(h, &d, audio_, video_.data(), 1, 0x2, kAll), PB_FRAME_DELIVERED);
  EXPECT_EQ(d.video_size, 100u);  // as stored, not rounded
  EXPECT_EQ(video_[99], storetest::VideoByte(301, 0, 99));
}

TEST_F(web_reader, FollowsTheRecordingPastItsCopy) {
  int h = -1;
  ASSERT_EQ(pb_web_open(&h, 215), 0);
  // Recording went on into 514 after the slot took its copy.
  store_.AddFile(1, 514, Frames(240, 20, 1, 2));
  store_.BuildList();
  std::vector<int32_t> got = Read(h, 1);
  // 25 frames from 215 to 239 in the files known at open, then 20 from 240 to 259 in file 514.
  ASSERT_EQ(got.size(), 45u);  // 215-259: the new file too, from a fresh copy
  EXPECT_EQ(got.front(), 215);
  EXPECT_EQ(got.back(), 259);
  EXPECT_EQ(InUse(), 0);
}

TEST_F(web_reader, OversizeFramesAndHighChannelsArePassedOver) {
  // Frame 300 is one byte over the video limit, 301 has channel 40, and 302 has too much audio but
  // video of exactly the limit. The first two give nothing; the third loses only its audio.
  std::vector<Frame> f = Frames(300, 5);
  f[0].video = kPbMaxVideo + 1;
  f[1].channel_word = 40;
  f[2].audio = 40000;
  f[2].video = kPbMaxVideo;
  store_.AddFile(2, 1024, f);
  store_.AddFile(2, 1025, Frames(310, 2));
  store_.BuildList();
  int h = -1;
  ASSERT_EQ(pb_web_open(&h, 300), 0);
  // Each passed-over frame uses up one read and still reports its channel, with both sizes zero,
  // so reading moves on instead of sticking at a bad frame.
  for (uint32_t want_ch : {0u, 40u}) {
    sram_struct d{};
    ASSERT_EQ(pb_web_read_frame(h, &d, audio_, video_.data(), 1, kAll, kAll), PB_FRAME_NONE);
    EXPECT_EQ(d.channel, want_ch);
    EXPECT_EQ(d.video_size, 0u);
    EXPECT_EQ(d.audio_size, 0u);
  }
  sram_struct d{};
  ASSERT_EQ(pb_web_read_frame(h, &d, audio_, video_.data(), 1, kAll, kAll), PB_FRAME_DELIVERED);
  EXPECT_EQ(d.video_size, kPbMaxVideo);
  EXPECT_EQ(d.audio_size, 0u);
  EXPECT_EQ(Read(h, 1, 2), (std::vector<int32_t>{303, 304}));
}

TEST_F(web_reader, LateCloseLeavesTheNextPlaybackOpen) {
  int h = -1;
  ASSERT_EQ(pb_web_open(&h, 219), 0);
  // Taken while the slot is open: after the read frees it, the same handle can belong to another
  // playback.
  uint32_t gen = pb_web_handle_generation(h);
  // Runs off the end of the recordings: the read frees the slot itself.
  Read(h, 1);
  ASSERT_EQ(InUse(), 0);
  int h2 = -1;
  ASSERT_EQ(pb_web_open(&h2, 100), 0);
  // The handle must be the same one, or the stale close below would prove nothing.
  ASSERT_EQ(h2, h);
  // The generation is out of date, so this returns 0 and leaves the slot alone. The later call
  // with the current generation does close it.
  EXPECT_EQ(pb_web_close_if_current(h, gen), 0);
  EXPECT_EQ(InUse(), 1);
  EXPECT_EQ(Read(h2, 1, 2), (std::vector<int32_t>{100, 101}));
  EXPECT_EQ(pb_web_close_if_current(h2, pb_web_handle_generation(h2)), 0);
  EXPECT_EQ(InUse(), 0);
}

TEST_F(web_reader, EventSlotBackwardEndsAtPreAlarmHead) {
  std::vector<Frame> pre = Frames(95, 5, 1, 2);
  // With this serial on the last pre-alarm frame, 99 is followed by 102 in file 256; 100 and 101
  // are left out in both directions.
  pre[4].serial = 1001;
  ent_local_db_struct e{};
  e.event_time = 105;
  e.end_time = 125;
  e.start_normal_no = 256;
  e.end_normal_no = 257;
  store_.AddEvent(0, 32, pre, e);
  ent_list_row row{105, 1, 0, 0, 0, 32};
  int h = -1;
  ASSERT_EQ(pb_web_event_open_file(&h, &row), 0);
  // Stops after seven frames with the slot open at 103, so the backward read starts at 102. It
  // ends at 95, the first pre-alarm frame, and does not go on into older files.
  ASSERT_EQ(Read(h, 1, 7, true), (std::vector<int32_t>{95, 96, 97, 98, 99, 102, 103}));
  EXPECT_EQ(Read(h, -1, 100, true), (std::vector<int32_t>{102, 99, 98, 97, 96, 95}));
  EXPECT_EQ(InUse(), 0);
  // Forward the slot ends at the event's end time.
  ASSERT_EQ(pb_web_event_open_file(&h, &row), 0);
  std::vector<int32_t> got = Read(h, 1, 100, true);
  // File 257 runs on to 139, but the event's end_time of 125 ends the slot.
  EXPECT_EQ(got.back(), 125);
  EXPECT_EQ(InUse(), 0);
}

// Frames read by a slot are the stored stream: with their 32-byte stream
// headers stripped they decode as H.264.
TEST_F(web_reader, FramesDecodeAsH264) {
  testutil::TempDir dir;
  std::string es = dir / "in.h264";
  // aud=1 puts a delimiter before each picture, which SplitAccessUnits cuts at.
  auto r = testutil::Run({"/usr/bin/ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=rate=10:size=176x144",
                          "-frames:v", "12", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "6", "-bf", "0",
                          "-x264-params", "aud=1", "-f", "h264", es},
                         {}, 120000);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string data = testutil::ReadFile(es);
  std::vector<std::string> units = testutil::SplitAccessUnits(data);
  ASSERT_EQ(units.size(), 12u);
  // Lay the units out as a file whose video fields hold header + unit.
  std::vector<Frame> frames = Frames(300, 12);
  std::string img;
  // The stored length has to be that of header plus unit, because the image is overwritten below
  // while the lengths recorded by AddFile stay in use.
  for (size_t i = 0; i < units.size(); ++i) frames[i].video = 32 + units[i].size();
  store_.AddFile(2, 1024, frames);
  store_.AddFile(2, 1025, Frames(400, 2));
  store_.BuildList();
  // Overwrite the image with the real units behind a 32-byte header each.
  for (size_t i = 0; i < units.size(); ++i) img += std::string(32, '\x5a') + units[i];
  char path[128];
  STORE_ImagePath(path, sizeof path, "/ext_002", false, 1024);
  ASSERT_TRUE(testutil::WriteFile(ROOT_Path(path), img));

  int h = -1;
  ASSERT_EQ(pb_web_open(&h, 300), 0);
  std::string out;
  for (int i = 0; i < 12; ++i) {
    sram_struct d{};
    ASSERT_EQ(pb_web_read_frame(h, &d, audio_, video_.data(), 1, kAll, kAll), PB_FRAME_DELIVERED);
    // Drops the 32 filler bytes, so that out is again a plain elementary stream.
    out.append(reinterpret_cast<const char*>(video_.data()) + 32, d.video_size - 32);
  }
  std::string got = dir / "out.h264";
  ASSERT_TRUE(testutil::WriteFile(got, out));
  auto p = testutil::Run({"/usr/bin/ffprobe", "-v", "error", "-f", "h264", "-count_frames", "-select_streams", "v:0",
                          "-show_entries", "stream=nb_read_frames,width", "-of", "csv=p=0", got});
  ASSERT_EQ(p.exit_code, 0) << p.err;
  // ffprobe prints the width first, whatever order was asked for; -count_frames makes it decode
  // the stream, so 12 means each frame decoded.
  EXPECT_EQ(p.out, "176,12\n");
}

}  // namespace
