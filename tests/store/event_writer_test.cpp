// ctest-labels: writer
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "common/disk_words.h"
#include "store/event_writer.h"
#include "store_fixture.h"

using namespace storetest;

namespace {
// Reads an event's table entry back from disk. A table too short to hold the slot gives an
// all-zero entry instead of a read past its end.
ent_local_db_struct Slot(uint64_t e, int m = 16) {
  char p[96];
  STORE_TablePath(p, sizeof p, Mp(m).c_str(), true, STORE_DirNo(e));
  std::string b = testutil::ReadFile(ROOT_Path(p));
  ent_local_db_struct x{};
  if (b.size() >= 56 * (STORE_Slot(e) + 1)) memcpy(&x, &b[56 * STORE_Slot(e)], 56);
  return x;
}
}  // namespace

// The word is 0 when own is 1. Otherwise the top bit is set and the seconds are held to 1023: 20
// gives 0x8014, 1030 gives 0x83FF.
TEST(event_writer, EntryFieldsAndPreAlarmWord) {
  struct Case {
    int own, pre;
    uint16_t word;
  } cases[] = {{1, 10, 0}, {0, 1030, 0x83FF}, {0, 20, 0x8014}};
  StoreRoot root({16});
  ASSERT_EQ(record_init(1 << 20), 0);
  // Moves the start back from the open time: 5000 - 7 = 4993.
  set_pre_alarm_time(7);
  uint64_t e = 0;
  for (const Case& c : cases) {
    ASSERT_EQ(record_pre_alarm_open(2, 0x10, 5000, c.pre, c.own), 1);
    ++e;
    ASSERT_EQ(record_pre_alarm_close(2), 0);
    ent_local_db_struct x = Slot(e);
    EXPECT_EQ(static_cast<uint16_t>(x.pre_alarm_word), c.word);
    EXPECT_EQ(static_cast<uint32_t>(x.start_time), 4993u);
    EXPECT_EQ(static_cast<uint32_t>(x.end_time), 5005u);
    EXPECT_EQ(static_cast<uint64_t>(x.event_no), e);
    EXPECT_EQ(static_cast<uint16_t>(x.mount_no), 16);
    // The update comes after the close and must still reach the same entry.
    ASSERT_EQ(record_pre_alarm_update_db(2, 6000), 0);
    EXPECT_EQ(static_cast<uint32_t>(Slot(e).end_time), 6000u);
  }
  // Channel 32 is out of range; the refused open must not use up a number, which the counter check
  // below confirms.
  EXPECT_EQ(record_pre_alarm_open(32, 1, 5000, 0, 1), -22);
  uint64_t cur = 0;
  get_event_file_no(&cur);
  EXPECT_EQ(cur, e);
}

TEST(event_writer, FramesAndFailedWrite) {
  // The image write fails at once, or comes back short and then says why:
  // a full disk or quota is -28 whichever way it shows, anything else an
  // I/O error; the whole frames stay either way.
  struct Case {
    const char* name;
    size_t partial;  // 0: the write fails with err at once
    int err;         // then every write (the short one's probe too); 0: none
    int result;
  } cases[] = {{"no space", 0, ENOSPC, -ENOSPC},
               {"short, quota", 100, EDQUOT, -ENOSPC},
               {"short, no cause", 100, 0, -EIO}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreRoot root({16});
    ASSERT_EQ(record_init(1 << 20), 0);
    ASSERT_EQ(record_pre_alarm_open(1, 1, 100, 0, 1), 1);
    auto v = Video(0xF0, {}, 300);
    std::vector<uint8_t> audio(700, 3);
    sram_struct d = Desc(1, 99, static_cast<uint32_t>(v.size()), 700);
    ASSERT_EQ(record_pre_alarm_write(&d, audio.data(), v.data(), 1, 1), 0);
    // Puts one whole frame on disk before the fault is armed, so the later failure has something
    // to preserve.
    ASSERT_EQ(record_pre_alarm_flush(1), 0);
    // A zero record time is refused, but unlike a failed flush it leaves the channel open: the
    // write after the time is restored returns 0.
    d.rec_time_t = 0;
    EXPECT_EQ(record_pre_alarm_write(&d, audio.data(), v.data(), 1, 1), -22);  // files stay
    d.rec_time_t = 100;
    char p[96];
    STORE_ImagePath(p, sizeof p, "/ext_016", true, 1);
    ArmWriteFault(p, c.partial, c.err);
    EXPECT_EQ(record_pre_alarm_write(&d, audio.data(), v.data(), 1, 1), 0);  // held
    // The write above succeeded because it reached memory alone; the disk error shows up here.
    EXPECT_EQ(record_pre_alarm_flush(1), c.result);
    // Exactly the first frame, video plus 700 bytes of audio. In the short cases the 100 bytes
    // that got through must be gone again.
    EXPECT_EQ(FileSize(ROOT_Path(p)), static_cast<long long>(v.size() + 700));
    STORE_IndexPath(p, sizeof p, "/ext_016", true, 1);
    auto idx = ReadIndex(ROOT_Path(p));
    ASSERT_EQ(idx.size(), 1u);
    EXPECT_EQ(static_cast<uint32_t>(idx[0].event_bits), 1u);
    EXPECT_EQ(record_pre_alarm_write(&d, audio.data(), v.data(), 1, 1), -22);  // closed now
    uint32_t write_test = 0;
    get_harddisk_write_test(&write_test);
    // The write-test flag is raised for a full disk or quota, not for the I/O error.
    EXPECT_EQ(write_test, c.result == -ENOSPC ? 1u : 0u);
    record_pre_alarm_close(1);
  }
}

// Eight threads, one per channel, open 20 events each, so numbers 1 to 160 are taken and their
// entries go into the same table. A number given out twice, or an entry lost to another thread's
// write, would leave some slot without its own number.
TEST(event_writer, ConcurrentOpensTakeDistinctNumbers) {
  StoreRoot root({16});
  ASSERT_EQ(record_init(1 << 20), 0);
  std::vector<std::thread> ts;
  for (int ch = 0; ch < 8; ++ch)
    ts.emplace_back([ch] {
      for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(record_pre_alarm_open(ch, 2, 1000 + i, 0, 1), 1);
        record_pre_alarm_close(ch);
      }
    });
  for (auto& t : ts) t.join();
  uint64_t cur = 0;
  get_event_file_no(&cur);
  EXPECT_EQ(cur, 160u);
  for (uint64_t e = 1; e <= 160; ++e) EXPECT_EQ(static_cast<uint64_t>(Slot(e).event_no), e);
}
