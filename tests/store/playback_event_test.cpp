// ctest-labels: playback
#include "store/event_reader.h"

#include <gtest/gtest.h>

#include <vector>

#include "store/playback_reader.h"
#include "decoder_double.h"
#include "store_builder.h"
#include "test_util.h"

using storetest::Frame;
using storetest::Frames;

namespace {

// Tests reading an alarm event back as one run of frames that begins in pre-alarm footage and goes
// on through the normal files. The fixture builds two normal files and installs a decoder double;
// a test then adds an event entry, opens it through a matching list row and reads in either
// direction until -1. Results are compared as lists of frame times, so a gap, a repeat or a wrong
// join shows up. An event has to be open before it is read or stepped.
constexpr uint32_t kEventAll = 0xFFFFFFFFu;

// pre_word tells where the pre-alarm footage lies: 0 means the event's own files, 0x800A the
// normal files from 10 s before the trigger. A first of 0 leaves the start file to be looked up.
ent_local_db_struct Entry(int32_t trigger, int32_t end, uint16_t pre_word, uint64_t first, uint64_t last) {
  ent_local_db_struct e{};
  e.event_time = static_cast<uint32_t>(trigger);
  e.trigger_time = static_cast<uint32_t>(trigger);
  e.end_time = static_cast<uint32_t>(end);
  e.pre_alarm_word = pre_word;
  e.start_normal_no = first;
  e.end_normal_no = last;
  return e;
}

class playback_event : public ::testing::Test {
 protected:
  void SetUp() override {
    // Normal files: 256 holds 100-119, 257 holds 120-139; channels 0 and 1 alternate.
    store_.AddFile(0, 256, Frames(100, 20, 1, 2));
    std::vector<Frame> later = Frames(120, 20, 1, 2);
    // The join goes by serial, so the second file's serials move on by 20, the number of frames in
    // the first.
    for (Frame& f : later) f.serial += 20;
    store_.AddFile(0, 257, later);
    store_.BuildList();
    testdec::Install();
  }
  void TearDown() override {
    playback_event_close_file();
    STORE_ResetPlaybackFeedOps();
  }

  ent_list_row Row(uint64_t event_no, int32_t trigger, uint16_t pre_word) {
    return {trigger, 1, 0, 0, pre_word, event_no};
  }
  std::vector<int32_t> ReadAll(int dir, int max = 100) {
    std::vector<int32_t> v;
    // Only delivered frames count towards max; other results are dropped, so a test that cares
    // about them must call the reader itself.
    while (v.size() < static_cast<size_t>(max)) {
      sram_struct d{};
      int r = playback_event_read_frame(&d, audio_, dir, kEventAll, kEventAll);
      if (r == -1) break;
      if (r == PB_FRAME_DELIVERED) v.push_back(static_cast<int32_t>(d.rec_time_t));
    }
    return v;
  }

  // Declared before store_, so it is built first and destroyed last.
  testutil::TempRoot root_{false};
  storetest::Store store_;
  uint8_t audio_[kPbAudioArea];
};

std::vector<int32_t> Times(int32_t from, int32_t to) {
  std::vector<int32_t> v;
  for (int32_t t = from; t <= to; ++t) v.push_back(t);
  return v;
}

// Own pre-alarm files 95-99; the last channel-0 frame there carries serial 1001.
void AddOwnPreEvent(storetest::Store& s, int32_t end_time) {
  std::vector<Frame> pre = Frames(95, 5, 1, 2);
  for (Frame& f : pre) f.serial = 990 + f.t - 95;
  // Channels run 0, 1, 0, 1, 0, so pre[4], at time 99, is channel 0's last frame and sets the
  // join.
  pre[4].serial = 1001;
  s.AddEvent(0, 32, pre, Entry(105, end_time, 0, 256, 257));
}

TEST_F(playback_event, PreAlarmJoinsOnSerialAndStopsAtEnd) {
  AddOwnPreEvent(store_, 125);
  ent_list_row row = Row(32, 105, 0);
  ASSERT_EQ(playback_event_open_file(&row), 0);
  // The normal part picks up at 102: the first channel-0 frame after serial 1001.
  std::vector<int32_t> want = Times(95, 99);
  for (int32_t t : Times(102, 125)) want.push_back(t);
  EXPECT_EQ(ReadAll(1), want);
}

// Refused records inside the event are passed over; the event still ends
// at its end time.
TEST_F(playback_event, RefusedRecordsArePassedOver) {
  AddOwnPreEvent(store_, 125);
  storetest::PlantVideoSize(0, 256, 8, 6, 0xFFFFFFF0u);  // 108-113
  ent_list_row row = Row(32, 105, 0);
  ASSERT_EQ(playback_event_open_file(&row), 0);
  std::vector<int32_t> want = Times(95, 99), got, empty;
  for (int32_t t : Times(102, 125))
    if (t < 108 || t > 113) want.push_back(t);
  // Reads by hand because ReadAll would hide a refused record that came back as an empty frame.
  for (int i = 0; i < 100; ++i) {
    sram_struct d{};
    const int r = playback_event_read_frame(&d, audio_, 1, kEventAll, kEventAll);
    if (r == -1) break;
    (r == PB_FRAME_DELIVERED ? got : empty).push_back(static_cast<int32_t>(d.rec_time_t));
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(empty, std::vector<int32_t>{});
}

// Turning at 103 gives 102 next, not 103 again, and the way back skips 100 and 101 just as the way
// forward did.
TEST_F(playback_event, BackwardFromPostAlarmIntoPreAlarm) {
  AddOwnPreEvent(store_, 125);
  ent_list_row row = Row(32, 105, 0);
  ASSERT_EQ(playback_event_open_file(&row), 0);
  ASSERT_EQ(ReadAll(1, 7), (std::vector<int32_t>{95, 96, 97, 98, 99, 102, 103}));
  EXPECT_EQ(ReadAll(-1), (std::vector<int32_t>{102, 99, 98, 97, 96, 95}));
}

TEST_F(playback_event, StepResults) {
  // End time 200 lies past the last stored frame, 139, so it can't be what ends the stepping.
  AddOwnPreEvent(store_, 200);
  ent_list_row row = Row(32, 105, 0);
  ASSERT_EQ(playback_event_open_file(&row), 0);
  EXPECT_EQ(playback_event_step_file(0), -1);   // already at the pre-alarm head
  EXPECT_EQ(playback_event_step_file(1), 129);  // 256
  EXPECT_EQ(playback_event_step_file(1), 129);  // 257
  EXPECT_EQ(playback_event_step_file(1), -1);   // past end_normal_no
}

TEST_F(playback_event, PreAlarmKeptInNormalFiles) {
  const struct {
    const char* name;
    int32_t trigger;
    uint64_t start_normal_no;
    int32_t first;
  } cases[] = {
      {"10 s before the trigger", 115, 256, 105},
      {"start file from the list", 128, 0, 123},  // 0x8005: 5 s before
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Trigger 115 less 10 s gives 105, in file 256; trigger 128 less 5 s gives 123, in file 257.
    uint16_t word = c.start_normal_no ? 0x800A : 0x8005;
    store_.AddEvent(0, 40, {}, Entry(c.trigger, 139, word, c.start_normal_no, 257));
    ent_list_row row = Row(40, c.trigger, word);
    ASSERT_EQ(playback_event_open_file(&row), 0);
    std::vector<int32_t> got = ReadAll(1, 3);
    EXPECT_EQ(got, Times(c.first, c.first + 2));
    playback_event_close_file();
  }
}

TEST_F(playback_event, MissingEntryOrPreFilesFail) {
  ent_list_row row = Row(7, 105, 0);
  EXPECT_EQ(playback_event_open_file(&row), -1);  // no table
  // The entry exists, but it has word 0 and no pre-alarm frames, so the open still fails.
  store_.AddEvent(0, 33, {}, Entry(105, 125, 0, 256, 257));
  row = Row(33, 105, 0);
  EXPECT_EQ(playback_event_open_file(&row), -1);  // own pre-alarm files missing
  EXPECT_EQ(playback_event_open_file(nullptr), -1);
}

}  // namespace
