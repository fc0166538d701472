// ctest-labels: playback
// Disks from other units: index records and event tables that say anything.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "decoder_double.h"
#include "store/event_reader.h"
#include "store/playback_reader.h"
#include "store/web_reader.h"
#include "store_builder.h"
#include "test_util.h"

using storetest::Frames;

namespace {

constexpr uint32_t kAll = 0xFFFFFFFFu;


// Builds an event table entry as given, with no check that the files exist or the times agree. The
// pre-alarm word is the same one the tests put in their list rows.
ent_local_db_struct Entry(int32_t trigger, int32_t end, uint64_t first, uint64_t last) {
  ent_local_db_struct e{};
  e.event_time = static_cast<uint32_t>(trigger);
  e.trigger_time = static_cast<uint32_t>(trigger);
  e.end_time = static_cast<uint32_t>(end);
  e.pre_alarm_word = kPreAlarmInNormal | 1;
  e.start_normal_no = first;
  e.end_normal_no = last;
  return e;
}

// Puts bytes over an index file of /ext_000 at a byte offset.
void Patch(uint64_t file_no, off_t at, const std::vector<uint8_t>& bytes) {
  char idx[128];
  STORE_IndexPath(idx, sizeof idx, "/ext_000", false, file_no);
  // Opened without O_CREAT or O_TRUNC: a missing index is an error, and the bytes around the patch
  // stay as they were.
  int fd = ROOT_Open(idx, O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

// Sets up a small store with one damaged index record and one event, then lets every reader loose
// on it. The disk is written and patched before the list is built, so the readers meet the damage
// as they would on a foreign disk.
class crafted_index : public ::testing::Test {
 protected:
  void SetUp() override {
    pb_web_obj_init();
    // Frames 100-109 in 256 and 110-119 in 257; 258 only ends the web copy.
    store_.AddFile(0, 256, Frames(100, 10));
    store_.AddFile(0, 257, Frames(110, 10));
    store_.AddFile(0, 258, Frames(120, 1));
    // The event ends with file 257 at 119, so the event readers stop one frame short of the plain
    // ones, which go on to 120.
    store_.AddEvent(0, 32, {}, Entry(100, 119, 256, 257));
    // Record 3 of 256 (time 103) says its video is 0xFFFFFFF0 bytes: rounded
    // up to 32 it would wrap to 0 and pass a check made after the rounding.
    Patch(256, 3 * 256 + 8, {0xFF, 0xFF, 0xFF, 0xF0});
    store_.BuildList();
    playback_set_func_table();
    testdec::Install();
  }
  void TearDown() override {
    // The tests do not close what they open, and a failed ASSERT leaves them early, so every kind
    // of reader is closed here.
    playback_close_file();
    playback_event_close_file();
    pb_web_close_all();
    STORE_ResetPlaybackFeedOps();
  }

  testutil::TempRoot root_{false};
  storetest::Store store_;
  uint8_t audio_[kPbAudioArea];
  // As large as the biggest video a reader may deliver, a limit the test checks on each frame.
  std::vector<uint8_t> video_ = std::vector<uint8_t>(kPbMaxVideo);
};

// Both ends are included. A without outside the range leaves nothing out, as in Times(104, 120,
// 103).
std::vector<int32_t> Times(int32_t from, int32_t to, int32_t without) {
  std::vector<int32_t> v;
  for (int32_t t = from; t <= to; ++t)
    if (t != without) v.push_back(t);
  return v;
}

TEST_F(crafted_index, WrappingVideoSizeRefusedByEveryReader) {
  ent_list_row row{100, 1, 0, 0, static_cast<uint16_t>(kPreAlarmInNormal | 1), 32};
  struct Reader {
    const char* name;
    int32_t last;  // the newest frame the reader reaches
    std::function<int()> open;
    std::function<int(sram_struct*)> read;
  };
  // Shared by both web readers: open fills it in and read uses it, so the lambdas take it by
  // reference.
  int h = -1;
  const Reader readers[] = {
      {"local", 120, [] { return playback_open_file(100); },
       [&](sram_struct* d) { return playback_read_frame(d, audio_, 1, kAll, kAll); }},
      {"event", 119, [&] { return playback_event_open_file(&row); },
       [&](sram_struct* d) { return playback_event_read_frame(d, audio_, 1, kAll, kAll); }},
      {"web", 120, [&] { return pb_web_open(&h, 100); },
       [&](sram_struct* d) { return pb_web_read_frame(h, d, audio_, video_.data(), 1, kAll, kAll); }},
      {"web event", 119, [&] { return pb_web_event_open_file(&h, &row); },
       [&](sram_struct* d) { return pb_web_event_read_frame(h, d, audio_, video_.data(), 1, kAll, kAll); }},
  };
  for (const Reader& r : readers) {
    SCOPED_TRACE(r.name);
    for (int round = 0; round < 2; ++round) {  // the second round: the store is still usable
      ASSERT_EQ(r.open(), 0);
      std::vector<int32_t> got;
      // Bounded well above the 21 frames of the store, so a reader that never reports its end with
      // -1 fails the comparison instead of hanging. Other answers than a delivered frame are
      // passed over.
      for (int i = 0; i < 100; ++i) {
        sram_struct d{};
        int rc = r.read(&d);
        if (rc == -1) break;
        if (rc == PB_FRAME_DELIVERED) {
          got.push_back(static_cast<int32_t>(d.rec_time_t));
          EXPECT_LE(d.video_size, kPbMaxVideo);
        }
      }
      // The frames from 104 on must still arrive: a bad record costs itself, not the rest of the
      // file.
      EXPECT_EQ(got, Times(100, r.last, 103));
    }
  }
}

TEST_F(crafted_index, EventRangeStopsAtTheFilesThatExist) {
  // The table's range runs from the first file to 2^63: only 256 and 257 exist.
  const uint64_t far = uint64_t{1} << 63;
  store_.AddEvent(0, 33, {}, Entry(105, 2000000000, 256, far));
  ent_list_row row{105, 1, 0, 0, static_cast<uint16_t>(kPreAlarmInNormal | 1), 33};
  std::vector<int32_t> got;
  // A reader that tried every number up to 2^63 would not come back, hence the time guard. A
  // failed open returns from the lambda only and leaves got empty, which the comparison below
  // catches.
  testutil::MustReturn([&] {
    if (playback_event_open_file(&row) != 0) return;
    for (int i = 0; i < 100; ++i) {
      sram_struct d{};
      int rc = playback_event_read_frame(&d, audio_, 1, kAll, kAll);
      if (rc == -1) break;
      if (rc == PB_FRAME_DELIVERED) got.push_back(static_cast<int32_t>(d.rec_time_t));
    }
  }, "event playback");
  // Starts at 104, one second before the trigger at 105, and ends with the single frame of file
  // 258 at 120, the last one in the store.
  EXPECT_EQ(got, Times(104, 120, 103));
  int h = -1;
  std::vector<int32_t> web;
  testutil::MustReturn([&] {
    if (pb_web_event_open_file(&h, &row) != 0) return;
    for (int i = 0; i < 100; ++i) {
      sram_struct d{};
      int rc = pb_web_event_read_frame(h, &d, audio_, video_.data(), 1, kAll, kAll);
      if (rc == -1) break;
      if (rc == PB_FRAME_DELIVERED) web.push_back(static_cast<int32_t>(d.rec_time_t));
    }
  }, "web event playback");
  // The web reader walks the range on its own handle and must stop at the same frame.
  EXPECT_EQ(web, Times(104, 120, 103));
}

}  // namespace
