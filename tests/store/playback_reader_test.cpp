// ctest-labels: playback
#include "store/playback_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "store/calendar.h"
#include "decoder_double.h"
#include "store_builder.h"
#include "test_util.h"

using storetest::Frame;
using storetest::Frames;

namespace {

constexpr uint32_t kReaderAll = 0xFFFFFFFFu;

class playback_reader : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two disks: folder 1 (files 256-257) and folder 2 on disk 0, folder 3 on disk 1.
    store_.AddFile(0, 256, Frames(100, 10));
    store_.AddFile(0, 257, Frames(110, 10));
    store_.AddFile(0, 512, Frames(200, 10));
    store_.AddFile(1, 768, Frames(300, 10));
    store_.BuildList();
    playback_set_func_table();
    testdec::Install();
  }
  void TearDown() override {
    playback_close_file();
    STORE_ResetPlaybackFeedOps();
  }

  // Reads until a frame with video or the end; its time, or -1.
  int32_t Next(int dir) {
    for (int i = 0; i < 8; ++i) {
      d_ = {};
      int r = playback_read_frame(&d_, audio_, dir, kReaderAll, kReaderAll);
      if (r == -1) return -1;
      if (r == PB_FRAME_DELIVERED) return static_cast<int32_t>(d_.rec_time_t);
    }
    return -2;
  }
  std::vector<int32_t> ReadAll(int dir, int max = 100) {
    std::vector<int32_t> v;
    for (int32_t t; v.size() < static_cast<size_t>(max) && (t = Next(dir)) >= 0;) v.push_back(t);
    return v;
  }

  testutil::TempRoot root_{false};
  storetest::Store store_;
  sram_struct d_{};
  uint8_t audio_[kPbAudioArea];
};

std::vector<int32_t> ReaderTimes(int32_t from, int32_t to) {
  std::vector<int32_t> v;
  for (int32_t t = from; t <= to; ++t) v.push_back(t);
  return v;
}
std::vector<int32_t> Cat(std::vector<int32_t> a, const std::vector<int32_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(playback_reader, OpenAtTime) {
  const struct {
    int32_t q;
    int result;
    int32_t first;
  } cases[] = {{0, 0, 100}, {105, 0, 105}, {115, 0, 115}, {150, 0, 200}, {250, 0, 300}, {309, 0, 309}, {310, -2, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.q);
    ASSERT_EQ(playback_func_table.open(c.q), c.result);
    if (c.result == 0) {
      EXPECT_EQ(Next(1), c.first);
    } else {
      pb_reader_position p = playback_reader_position();
      EXPECT_EQ(p.index_fd, -1);
      EXPECT_EQ(p.image_fd, -1);
      EXPECT_EQ(p.node, nullptr);
      for (size_t i = 0; i < store_.NodeCount(); ++i) EXPECT_EQ(store_.Node(i)->flags, 0u);
    }
    playback_func_table.close();
  }
}

TEST_F(playback_reader, ForwardAcrossFilesFoldersAndDisks) {
  ASSERT_EQ(playback_open_file(105), 0);
  EXPECT_EQ(ReadAll(1), Cat(Cat(ReaderTimes(105, 119), ReaderTimes(200, 209)), ReaderTimes(300, 309)));
  EXPECT_EQ(Next(1), -1);
  // The delivered video is the stored frame, zero-padded to 32 bytes.
  ASSERT_EQ(playback_open_file(201), 0);
  ASSERT_EQ(Next(1), 201);
  EXPECT_EQ(d_.video_size, 128u);
  const uint8_t* v = testdec::Region().data();
  for (uint32_t i = 0; i < 100; ++i) ASSERT_EQ(v[i], storetest::VideoByte(201, 0, i)) << i;
  for (uint32_t i = 100; i < 128; ++i) ASSERT_EQ(v[i], 0) << i;
}

TEST_F(playback_reader, TurningDeliversTheNeighbour) {
  ASSERT_EQ(playback_open_file(108), 0);
  EXPECT_EQ(ReadAll(1, 4), ReaderTimes(108, 111));
  EXPECT_EQ(ReadAll(-1, 3), (std::vector<int32_t>{110, 109, 108}));
  EXPECT_EQ(ReadAll(1, 2), (std::vector<int32_t>{109, 110}));
  // Backward from the first record of the later disk into the earlier one.
  ASSERT_EQ(playback_open_file(300), 0);
  ASSERT_EQ(Next(1), 300);
  EXPECT_EQ(ReadAll(-1, 2), (std::vector<int32_t>{209, 208}));
  ASSERT_EQ(playback_open_file(101), 0);
  ASSERT_EQ(Next(1), 101);
  EXPECT_EQ(ReadAll(-1), (std::vector<int32_t>{100}));
}

TEST_F(playback_reader, RemovedNodeIsNeverEntered) {
  store_.Node(1)->flags = kNodeRemoved;  // folder 2
  ASSERT_EQ(playback_open_file(150), 0);
  EXPECT_EQ(Next(1), 300);
  EXPECT_EQ(store_.Node(2)->flags, kNodeHeld);
  ASSERT_EQ(playback_open_file(118), 0);
  EXPECT_EQ(ReadAll(1, 4), (std::vector<int32_t>{118, 119, 300, 301}));
  EXPECT_EQ(ReadAll(-1, 3), (std::vector<int32_t>{300, 119, 118}));
  EXPECT_EQ(store_.Node(1)->flags, kNodeRemoved);
  EXPECT_EQ(store_.Node(0)->flags, kNodeHeld);
}

TEST_F(playback_reader, FindFileNoLeavesPlaybackAlone) {
  ASSERT_EQ(playback_open_file(105), 0);
  ASSERT_EQ(ReadAll(1, 2), ReaderTimes(105, 106));
  pb_reader_position before = playback_reader_position();
  EXPECT_EQ(playback_find_file_no(205), 512u);
  EXPECT_EQ(playback_find_file_no(105), 256u);
  pb_reader_position after = playback_reader_position();
  EXPECT_EQ(after.index_fd, before.index_fd);
  EXPECT_EQ(after.image_fd, before.image_fd);
  EXPECT_EQ(after.index_pos, before.index_pos);
  EXPECT_EQ(after.file_no, before.file_no);
  EXPECT_EQ(store_.Node(0)->flags, kNodeHeld);
  EXPECT_EQ(Next(1), 107);
}

TEST_F(playback_reader, DescriptorFromOlderRecordAndAudio) {
  std::vector<Frame> f = Frames(400, 4);
  f[0].version = 256;  // carries a record_index_ex after its audio
  f[0].audio = 100;
  f[1].audio = 14 * 1024;
  f[1].audio_mask = 0x0005;
  f[2].audio = 20000;  // more than the audio area: taken as none
  f[3].audio = 64;
  f[3].audio_mask = 0xFFFF;
  store_.AddFile(0, 1024, f);
  store_.BuildList();
  ASSERT_EQ(playback_open_file(400), 0);
  ASSERT_EQ(Next(1), 400);
  EXPECT_EQ(d_.rate_word, 7u);
  EXPECT_EQ(d_.skip_mask, 5u);
  EXPECT_EQ(d_.std_bit, 2);
  EXPECT_STREQ(std::string(d_.title, 7).c_str(), "OLD-CAM");
  EXPECT_EQ(d_.audio_size, 100u);
  EXPECT_EQ(audio_[99], storetest::AudioByte(400, 99));

  ASSERT_EQ(Next(1), 401);
  ASSERT_EQ(d_.audio_size, 16384u);
  EXPECT_EQ(d_.enc_word_a, 0u);
  EXPECT_EQ(d_.enc_word_b, 5u);
  // Blocks 0 and 2 silent; block 1 holds the first stored block.
  const struct {
    int block;
    uint8_t byte;
  } blocks[] = {{0, 0}, {1, storetest::AudioByte(401, 0)}, {2, 0}, {3, storetest::AudioByte(401, 1024)},
                {15, storetest::AudioByte(401, 13 * 1024)}};
  for (const auto& b : blocks) EXPECT_EQ(audio_[b.block * 1024 + 10], b.byte) << b.block;

  ASSERT_EQ(Next(1), 402);
  EXPECT_EQ(d_.audio_size, 0u);
  ASSERT_EQ(Next(1), 403);
  EXPECT_EQ(d_.audio_size, 0u);
}

TEST_F(playback_reader, MasksAndSkipSet) {
  std::vector<Frame> f = Frames(400, 3, 1, 3);  // channels 0, 1, 2
  for (Frame& x : f) x.audio = 32;
  f[2].type = 3;
  store_.AddFile(0, 1024, f);
  store_.BuildList();
  ASSERT_EQ(playback_open_file(400), 0);
  d_ = {};
  // Channel 0 outside the channel mask: audio only.
  ASSERT_EQ(playback_read_frame(&d_, audio_, 1, kReaderAll, 0x2), PB_FRAME_NONE);
  EXPECT_EQ(d_.video_size, 0u);
  EXPECT_EQ(d_.audio_size, 32u);
  EXPECT_EQ(audio_[5], storetest::AudioByte(400, 5));
  // Channel 1 in the skip set: passed without data.
  d_ = {};
  d_.skip_mask = 0x2;
  ASSERT_EQ(playback_read_frame(&d_, audio_, 1, kReaderAll, kReaderAll), PB_FRAME_NONE);
  EXPECT_EQ(d_.channel, 1u);
  EXPECT_EQ(d_.video_size, kReaderAll);
  EXPECT_EQ(d_.skip_mask, 0u);
  // Type 3 outside the type mask: nothing.
  d_ = {};
  ASSERT_EQ(playback_read_frame(&d_, audio_, 1, 0x2, kReaderAll), PB_FRAME_NONE);
  EXPECT_EQ(d_.rec_time_t, 402u);
  EXPECT_EQ(d_.video_size, 0u);
  EXPECT_EQ(d_.audio_size, 0u);
}

TEST_F(playback_reader, FullDecoderOffersTheFrameAgain) {
  ASSERT_EQ(playback_open_file(105), 0);
  testdec::SetFull(true);
  d_ = {};
  ASSERT_EQ(playback_read_frame(&d_, audio_, 1, kReaderAll, kReaderAll), PB_FRAME_NONE);
  EXPECT_EQ(d_.video_size, kReaderAll);
  testdec::SetFull(false);
  EXPECT_EQ(Next(1), 105);
}

// Records with nothing a decoder could show (a frame larger than its region,
// a size near 4 GiB that rounding would wrap to nothing, a channel past the
// channels) are passed over in the same read, across a file's edge and
// either way: the next frame comes at once, not one empty frame per record.
TEST_F(playback_reader, RefusedRecordsArePassedOverToTheNextFrame) {
  std::vector<Frame> f = Frames(400, 10);
  f[2].video = kPbMaxVideo + 1;
  f[3].ch = 16;
  f[3].video = kPbMaxVideo + 100;
  f[4].channel_word = 40;  // bare channel word of an older writer
  std::vector<Frame> g = Frames(410, 10);
  g[3].video = 1000;
  g[3].audio = 33000;  // more than the audio area: taken as none
  store_.AddFile(0, 1024, f);
  store_.AddFile(0, 1025, g);
  store_.BuildList();
  storetest::PlantVideoSize(0, 1024, 5, 5, 0xFFFFFFF0u);
  storetest::PlantVideoSize(0, 1025, 0, 3, 0xFFFFFFF0u);
  ASSERT_EQ(playback_open_file(400), 0);
  const struct {
    int dir;
    uint32_t t, video;
  } reads[] = {{1, 400, 128}, {1, 401, 128}, {1, 413, 1024}, {1, 414, 128}, {-1, 413, 1024}, {-1, 401, 128}};
  for (const auto& c : reads) {
    SCOPED_TRACE(c.t);
    d_ = {};
    ASSERT_EQ(playback_read_frame(&d_, audio_, c.dir, kReaderAll, kReaderAll), PB_FRAME_DELIVERED);
    EXPECT_EQ(d_.rec_time_t, c.t);
    EXPECT_EQ(d_.video_size, c.video);
    EXPECT_EQ(d_.audio_size, 0u);
  }
}

// A run longer than one read passes over hands one refused record on as a
// frame without video, so the caller gets its turn; the next read goes on.
TEST_F(playback_reader, LongRefusedRunYieldsAnEmptyFrame) {
  store_.AddFile(0, 1024, Frames(1000, kPbRefusedRun + 11));
  store_.BuildList();
  storetest::PlantVideoSize(0, 1024, 0, kPbRefusedRun + 10, 0xFFFFFFF0u);
  ASSERT_EQ(playback_open_file(1000), 0);
  d_ = {};
  ASSERT_EQ(playback_read_frame(&d_, audio_, 1, kReaderAll, kReaderAll), PB_FRAME_NONE);
  EXPECT_EQ(d_.rec_time_t, 1000u + kPbRefusedRun - 1);
  EXPECT_EQ(d_.video_size, 0u);
  EXPECT_EQ(Next(1), static_cast<int32_t>(1000 + kPbRefusedRun + 10));
}

TEST_F(playback_reader, RefreshUsesLastWholeRecord) {
  char idx[128];
  STORE_IndexPath(idx, sizeof idx, "/ext_000", false, 256);
  int fd = ROOT_Open(idx, O_RDWR);
  ASSERT_GE(fd, 0);
  char torn[100] = {1};
  ASSERT_EQ(pwrite(fd, torn, sizeof torn, 10 * 256), 100);
  local_db_struct e{};
  char db[128];
  STORE_TablePath(db, sizeof db, "/ext_000", false, 1);
  ASSERT_EQ(playback_refresh_local_db_entry(fd, "/ext_000", 1, 256), 0);
  int dbfd = ROOT_Open(db, O_RDONLY);
  ASSERT_EQ(pread(dbfd, &e, sizeof e, 0), 12);
  EXPECT_EQ(static_cast<uint32_t>(e.start_time), 100u);
  EXPECT_EQ(static_cast<uint32_t>(e.end_time), 109u);
  EXPECT_EQ(static_cast<uint32_t>(e.flags), kLocalDbUsed);
  // One whole record and a torn one: nothing changes.
  ASSERT_EQ(ftruncate(fd, 256 + 100), 0);
  EXPECT_EQ(playback_refresh_local_db_entry(fd, "/ext_000", 1, 256), -1);
  ASSERT_EQ(pread(dbfd, &e, sizeof e, 0), 12);
  EXPECT_EQ(static_cast<uint32_t>(e.end_time), 109u);
  close(dbfd);
  close(fd);
}

// Opening at a time puts right the table entry of the file it opens, from
// that file's index, through the table the search already holds.
TEST_F(playback_reader, OpenAtTimeRepairsTheEntryOfItsFile) {
  char db[128];
  STORE_TablePath(db, sizeof db, "/ext_000", false, 1);
  const int dbfd = ROOT_Open(db, O_RDWR);
  ASSERT_GE(dbfd, 0);
  const off_t second = STORE_LocalDbOffset(STORE_Slot(257));
  local_db_struct e{};
  ASSERT_EQ(pread(dbfd, &e, sizeof e, second), 12);
  e.start_time = 50;
  e.end_time = 500;  // stale, yet still covering the query
  ASSERT_EQ(pwrite(dbfd, &e, sizeof e, second), 12);
  ASSERT_EQ(playback_func_table.open(112), 0);
  EXPECT_EQ(Next(1), 112);
  playback_func_table.close();
  ASSERT_EQ(pread(dbfd, &e, sizeof e, second), 12);
  EXPECT_EQ(static_cast<uint32_t>(e.start_time), 110u);
  EXPECT_EQ(static_cast<uint32_t>(e.end_time), 119u);
  EXPECT_EQ(static_cast<uint32_t>(e.flags), kLocalDbUsed);
  close(dbfd);
}

// The first record at or after a time, in files of several 64-record index
// blocks, the last one partial: found by halving over the blocks, equal
// times across a block's edge included. The search that starts at the block
// the file's times point to finds the same record, whether those times are
// true or send its first guess to either end of the file.
TEST_F(playback_reader, FirstRecordAtOrAfterAcrossIndexBlocks) {
  std::vector<Frame> pairs = Frames(3000, 200);
  for (size_t i = 0; i < pairs.size(); ++i) pairs[i].t = 3000 + static_cast<int32_t>(i + 1) / 2;
  store_.AddFile(0, 513, Frames(1000, 200));
  store_.AddFile(0, 514, pairs);
  const struct {
    uint64_t file;
    int32_t q;
    int result;
    int32_t record;
  } cases[] = {{513, 0, 1, 0},      {513, 1000, 1, 0},   {513, 1063, 1, 63}, {513, 1064, 1, 64},
               {513, 1130, 1, 130}, {513, 1199, 1, 199}, {513, 1200, 0, 0},  {514, 3032, 1, 63},
               {514, 3033, 1, 65},  {514, 3100, 1, 199}, {514, 3101, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.file << " " << c.q);
    char idx[128];
    STORE_IndexPath(idx, sizeof idx, "/ext_000", false, c.file);
    const int fd = ROOT_Open(idx, O_RDONLY);
    ASSERT_GE(fd, 0);
    int32_t pos = 0;
    EXPECT_EQ(PB_FindFirstAtOrAfter(fd, c.q, &pos), c.result);
    if (c.result == 1) {
      EXPECT_EQ(pos, c.record * 256);
    }
    const int64_t size = PB_IndexWholeSize(fd);
    const int32_t first = c.file == 513 ? 1000 : 3000, last = c.file == 513 ? 1199 : 3100;
    const int32_t hints[][2] = {{first, last}, {c.q, c.q + 1}, {c.q - 1, c.q}, {first, first + 1000000}, {last - 1000000, last}};
    for (const auto& h : hints) {
      SCOPED_TRACE(testing::Message() << "times " << h[0] << "-" << h[1]);
      int32_t at = -1;
      EXPECT_EQ(PB_FindFirstAtOrAfterIn(fd, size, c.q, h[0], h[1], &at), c.result);
      if (c.result == 1) {
        EXPECT_EQ(at, c.record * 256);
      }
    }
    close(fd);
  }
}

// Files of many records a second, their first and last seconds partial,
// at steady rates and at one that is not: the search that starts where the
// file's first and last times point finds, at every second and just outside
// the file, the record a plain scan finds.
TEST_F(playback_reader, FirstRecordAtOrAfterAtManyRecordsASecond) {
  const struct {
    uint64_t file;
    int count;
    int per_second;  // 0: ever denser
    int offset;      // records of the first second missing
  } files[] = {{513, 200, 10, 3}, {514, 2000, 100, 71}, {515, 6000, 300, 5}, {516, 2600, 130, 129}, {517, 3000, 0, 0}};
  for (const auto& f : files) {
    SCOPED_TRACE(testing::Message() << "file " << f.file);
    std::vector<Frame> frames = Frames(5000, f.count);
    for (int i = 0; i < f.count; ++i)
      frames[i].t = 5000 + (f.per_second ? (i + f.offset) / f.per_second : static_cast<int32_t>(std::sqrt(i * 400.0)));
    store_.AddFile(0, f.file, frames);
    char idx[128];
    STORE_IndexPath(idx, sizeof idx, "/ext_000", false, f.file);
    const int fd = ROOT_Open(idx, O_RDONLY);
    ASSERT_GE(fd, 0);
    const int64_t size = PB_IndexWholeSize(fd);
    const int32_t first = frames.front().t, last = frames.back().t;
    for (int32_t q = first - 1; q <= last + 1; ++q) {
      const auto it = std::find_if(frames.begin(), frames.end(), [q](const Frame& fr) { return fr.t >= q; });
      int32_t at = -1;
      ASSERT_EQ(PB_FindFirstAtOrAfterIn(fd, size, q, first, last, &at), it == frames.end() ? 0 : 1) << q;
      if (it != frames.end()) {
        EXPECT_EQ(at, (it - frames.begin()) * 256) << q;
      }
    }
    close(fd);
  }
}

}  // namespace
