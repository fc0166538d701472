// ctest-labels: calendar
#include "store/calendar.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "store/playback_reader.h"
#include "store_builder.h"
#include "test_util.h"

using storetest::Frame;
using storetest::Frames;

namespace {

constexpr int32_t kJan1 = 1704067200;  // 2024-01-01 00:00:00 UTC
constexpr int32_t kFeb1 = kJan1 + 31 * 86400;
// Days count from 1, so At(1, 0, 0) is kJan1 itself and At(9, 23, 50) is kJan1 + 8 * 86400 +
// 85800.
int32_t At(int day, int h, int m) { return kJan1 + (day - 1) * 86400 + h * 3600 + m * 60; }

// Two frames are enough for a file, as the calendar looks at times and not at pictures.
std::vector<Frame> Span(int32_t from, int32_t to) {
  Frame a, b;
  a.t = from;
  b.t = to;
  return {a, b};
}

std::vector<int> MarkedDays(const uint8_t* days) {
  std::vector<int> v;
  for (int d = 0; d < 31; ++d)
    if (days[d]) v.push_back(d + 1);
  return v;
}

class calendar : public ::testing::Test {
 protected:
  // Declared before store_, so the root is there before the store is built and outlives it.
  testutil::TempRoot root_{false};
  storetest::Store store_;
  uint8_t days_[31] = {};
  // Ten-minute slots, 6 * 24 = 144 a day, for 31 days.
  std::vector<uint8_t> slots_ = std::vector<uint8_t>(31 * 144);
};

TEST_F(calendar, EmptyListAnswersOne) {
  store_.BuildList();
  // An empty list answers 1, where a list with files answers 0, even if no day were marked.
  EXPECT_EQ(playback_mark_record_days(kJan1, kFeb1, 0, 0, 0, 0, 0, days_), 1);
  EXPECT_EQ(playback_mark_record_times(kJan1, kFeb1, 0, 0, 0, 0, 0, slots_.data()), 1);
  EXPECT_EQ(playback_find_file_no(kJan1), kNoFileNo);
}

TEST_F(calendar, DayTableCases) {
  struct Case {
    const char* name;
    int32_t tz;
    // Hides what starts earlier: with the floor at noon on the 20th, a span from 10:00 that day to
    // 10:00 on the next marks only the 21st.
    int32_t floor;
    std::vector<std::vector<Frame>> files;  // consecutive files of folder 1
    std::vector<int> days;
  };
  const Case cases[] = {
      {"across midnight", 0, 0, {Span(At(9, 23, 50), At(10, 0, 10))}, {9, 10}},
      // A node longer than a day is broken into its files: day 4 holds nothing.
      {"long node", 0, 0, {Span(At(3, 10, 0), At(3, 11, 0)), Span(At(5, 10, 0), At(5, 11, 0))}, {3, 5}},
      // 23:30 UTC on the 31st is past local midnight at +1 h: not this month.
      {"zone at month end", 3600, 0, {Span(At(31, 21, 0), At(31, 23, 30))}, {31}},
      {"zone moves the day", -3600, 0, {Span(At(12, 0, 10), At(12, 0, 20))}, {11}},
      {"floor hides the start", 0, At(20, 12, 0), {Span(At(20, 10, 0), At(21, 10, 0))}, {21}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own root and store, since files left by an earlier case would mark days
    // here too.
    testutil::TempRoot root(false);
    storetest::Store store;
    for (size_t i = 0; i < c.files.size(); ++i) store.AddFile(0, 256 + i, c.files[i]);
    store.BuildList();
    uint8_t days[31] = {};
    // The bounds are local midnights given in UTC. At +1 h the month ends at 23:00 UTC on the
    // 31st, so the frame at 23:30 is out, while 21:00 shows as 22:00 and marks the 31st.
    EXPECT_EQ(playback_mark_record_days(kJan1 - c.tz, kFeb1 - c.tz, c.tz, c.floor, 0, 0, 0, days), 0);
    EXPECT_EQ(MarkedDays(days), c.days);
  }
}

TEST_F(calendar, DaylightSavingMovesDay) {
  // In the saving window 23:30 UTC + 1 h lands on the next day.
  store_.AddFile(0, 256, Span(At(15, 23, 30), At(15, 23, 40)));
  store_.BuildList();
  EXPECT_EQ(playback_mark_record_days(kJan1, kFeb1, 0, 0, At(1, 0, 0), At(31, 0, 0), 3600, days_), 0);
  EXPECT_EQ(MarkedDays(days_), std::vector<int>{16});
}

TEST_F(calendar, TimeBarValuesByFlagsAndRepeatedHour) {
  // Saving ends at local 02:00 on the 10th: local 02:00-03:00 comes twice.
  const int32_t dst_end = At(10, 2, 0);
  store_.AddFile(0, 256, Span(At(5, 8, 0), At(5, 8, 25)), kLocalDbUsed);
  store_.AddFile(0, 257, Span(At(10, 2, 5), At(10, 3, 15)), 3);
  store_.AddFile(0, 258, Span(At(12, 10, 0), At(12, 10, 1)), kLocalDbUsed | kLocalDbReadOnly);
  store_.AddFile(0, 259, Span(At(12, 11, 0), At(12, 11, 1)), kLocalDbUsed);
  store_.BuildList();
  // The writer never leaves a valid node entry at flags 0; the table may.
  store_.AddFile(0, 259, Span(At(12, 11, 0), At(12, 11, 1)), 0);
  ASSERT_EQ(playback_mark_record_times(kJan1, kFeb1, 0, 0, At(1, 0, 0), dst_end, 3600, slots_.data()), 0);
  // The 5th at 09:20 is 4 * 144 + 9 * 6 + 2 = 632.
  auto slot = [](int day, int h, int m) { return (day - 1) * 144 + h * 6 + m / 10; };
  // In saving time until the 10th, so 08:00 UTC on the 5th shows as 09:00.
  EXPECT_EQ(slots_[slot(5, 9, 0)], kSlotPlain);
  EXPECT_EQ(slots_[slot(5, 9, 20)], kSlotPlain);
  EXPECT_EQ(slots_[slot(10, 2, 0)], kSlotMarkedRepeated);
  EXPECT_EQ(slots_[slot(10, 3, 10)], kSlotMarked);
  EXPECT_EQ(slots_[slot(12, 10, 0)], kSlotMarked);
  // The list was built while file 259 was in use, but its table entry has been set to 0 since, and
  // that keeps it off the bar.
  EXPECT_EQ(slots_[slot(12, 11, 0)], 0);
  int marked = 0;
  for (uint8_t v : slots_) marked += v != 0;
  // Only the slots of a span's two frames are set, not those between: two on the 5th, two on the
  // 10th, and one on the 12th, where 10:00 and 10:01 share a slot.
  EXPECT_EQ(marked, 5);
}

TEST_F(calendar, FileNodesLeaveOutRecordingRemovedAndEmpty) {
  // Files 256, 512, 768, 1024 and 1280, an hour apart, each become a node of their own.
  for (int f = 0; f < 5; ++f) store_.AddFile(0, 256 * (f + 1), Frames(At(1, f, 0), 3));
  store_.BuildList();
  store_.Node(1)->flags = kNodeRemoved;
  store_.Node(2)->main_db.files_amount = 0;
  store_.Node(3)->flags = kNodeLocked;
  // Locked as well as recording: the lock that leaves node 3 in the answer must not bring this one
  // in.
  store_.Node(4)->flags = kNodeRecording | kNodeLocked;
  file_db_node* nodes = nullptr;
  ASSERT_EQ(playback_get_file_nodes(0, 0, 0, &nodes), 2);
  EXPECT_EQ(nodes[0].main_db.start_file_no, 256u);
  EXPECT_EQ(nodes[1].main_db.start_file_no, 1024u);
  // The array belongs to the caller, who frees it before asking again.
  free(nodes);
  ASSERT_EQ(playback_get_file_nodes(0, 0, 8, &nodes), 1);
  EXPECT_EQ(nodes[0].main_db.start_file_no, 1024u);
  free(nodes);
  // From and to bound the copy by the nodes' start times.
  ASSERT_EQ(playback_get_file_nodes(At(1, 0, 1), At(1, 2, 0), 0, &nodes), 0);
  // Node 0 starts at 00:00, a minute before the range, and node 3 at 03:00, an hour after it.
  // Nodes 1 and 2 start inside it but are removed and empty.
  free(nodes);
}

TEST_F(calendar, FindFileNo) {
  store_.AddFile(0, 256, Frames(1000, 10));  // 1000..1009
  store_.AddFile(0, 257, Frames(1100, 10));  // gap, then 1100..1109
  store_.AddFile(0, 258, Frames(1200, 10));
  store_.AddFile(1, 1024, Frames(5000, 10));
  store_.BuildList();
  // A time before the first file gives the first file. In a gap inside a node the file before it
  // wins (1050 gives 256), but between nodes the next node's first file does (1300 gives 1024).
  // Past the last frame there is none.
  const struct {
    int32_t q;
    uint64_t want;
  } cases[] = {{10, 256}, {1005, 256}, {1050, 256}, {1100, 257}, {1209, 258}, {1300, 1024}, {5009, 1024}, {5010, kNoFileNo}};
  for (const auto& c : cases) EXPECT_EQ(playback_find_file_no(c.q), c.want) << c.q;
  for (size_t i = 0; i < store_.NodeCount(); ++i) EXPECT_EQ(store_.Node(i)->flags, 0u);
  store_.Node(0)->flags = kNodeRemoved;
  // 1005 lies in file 256, but its node is removed, so the search goes on to the next node.
  EXPECT_EQ(playback_find_file_no(1005), 1024u);
}

}  // namespace
