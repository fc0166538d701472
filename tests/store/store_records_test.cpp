// Records, layout rules and shared state of the recording store.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "store/store_layout.h"
#include "store/store_records.h"
#include "store/store_state.h"
#include "test_util.h"

namespace {

using testutil::Hex;

// Pins the byte layout of the store's records, the mapping from file numbers to folders, slots and
// paths, the name parsers, and the getters and setters of the shared state. The golden tests fill
// a record, dump its memory with Hex and compare it with a spaced fixture that squeeze strips of
// blanks. The shared state belongs to the process and is not reset between tests, so a test that
// expects start values depends on no earlier test having set them.
std::string squeeze(const char* fixture) {
  std::string s;
  for (const char* c = fixture; *c; ++c)
    if (!isspace(static_cast<unsigned char>(*c))) s += *c;
  return s;
}

// Dumps the whole object through the pointer-and-size Hex of testutil, so a changed record size or
// a gap between fields fails the comparison as well as a wrong value.
template <typename T>
std::string Hex(const T& rec) {
  return Hex(&rec, sizeof(rec));
}

// Nearly every field gets bytes of its own, so swapped fields or a wrong byte order show up. The
// fixture is 256 bytes, the size of one index record, and the fields left unset must come out as
// zeros.
TEST(store_records, RecordIndexGoldenBytes) {
  record_index r{};
  r.rec_time = 0x01020304;
  r.image_offset = 0x05060708;
  r.video_size = 0x090A0B0C;
  r.audio_size = 0x0D0E0F10;
  r.version = kRecordIndexVersion;
  // Channel 5 becomes 05800005: the channel stands in the top byte and again in the low bits, with
  // bit 23 set. A bare 7 has no such mark and still reads back as channel 7.
  r.channel_word = STORE_ChannelWord(5);
  r.audio_mask = 0x11121314;
  r.event_bits = 0x15161718;
  for (int i = 0; i < 96; ++i) r.text_block[i] = static_cast<u8>(0x20 + i);
  r.channel_mask = 0x81828384;
  r.frame_flags = kFrameFlagVideoRev | kFrameFlagUserData;
  r.std_bit = 2;
  r.rate_code = 0x1E;
  r.frame_type = 1;
  r.live_serial = 0x85868788;
  r.enc_word_c = 0x898A8B8C;
  r.width = 720;
  r.height = 576;
  r.ref_mask = 0x8D8E8F90;
  r.ts = 0x9192939495969798ull;
  r.skip_mask = 0x999A9B9C;
  // Copied without a terminator; the other 18 bytes of the title area stay zero from the
  // initializer.
  memcpy(r.title, "CAM-01", 6);

  const char* fixture =
      "01020304 05060708 090a0b0c 0d0e0f10 00000101 05800005 11121314 15161718"
      "202122232425262728292a2b2c2d2e2f 303132333435363738393a3b3c3d3e3f"
      "404142434445464748494a4b4c4d4e4f 505152535455565758595a5b5c5d5e5f"
      "606162636465666768696a6b6c6d6e6f 707172737475767778797a7b7c7d7e7f"
      "81828384 00000000 c002 1e01 85868788 00000000 898a8b8c 02d0 0240 8d8e8f90"
      "9192939495969798 999a9b9c"
      "00000000000000000000000000000000 00000000000000000000000000000000"
      "00000000000000000000000000000000 000000000000000000000000"
      "43414d2d3031 000000000000000000000000000000000000";
  EXPECT_EQ(Hex(r), squeeze(fixture));
  EXPECT_EQ(STORE_ChannelOfWord(r.channel_word), 5u);
  EXPECT_EQ(STORE_ChannelOfWord(7), 7u);  // older bare form
}

// Table entries have fixed sizes, 12 bytes for a normal file and 56 for an event, and the slot
// offsets depend on them. Times and numbers are stored high byte first: 1600000000 is 5f5e1000.
TEST(store_records, TableRecordsGoldenBytes) {
  local_db_struct l{};
  l.start_time = 1600000000;
  l.end_time = 1600003600;
  l.flags = kLocalDbUsed | kLocalDbReadOnly | STORE_LocalDbEventFlags(1u << 1);
  EXPECT_EQ(Hex(l), squeeze("5f5e1000 5f5e1e10 80000005"));

  ent_local_db_struct e{};
  e.start_time = 1600000000 - 10;
  e.trigger_time = 1600000000;
  e.last_time = 1600000000;
  e.end_time = 1600000005;
  e.event_time = 1600000000;
  e.mount_no = 2;
  // The flag is the top bit of a 16-bit word and the length sits below it, so 10 gives 800a. It
  // matches the start time set 10 seconds before the trigger.
  e.pre_alarm_word = kPreAlarmInNormal | 10;
  e.start_normal_no = 0x100000203ull;
  e.end_normal_no = 0x100000204ull;
  e.event_mask = 2;
  e.channel = 15;
  e.event_no = 0x321;
  EXPECT_EQ(Hex(e), squeeze("5f5e0ff6 5f5e1000 5f5e1000 5f5e1005 5f5e1000 0002 800a"
                            "0000000100000203 0000000100000204 00000002 0000000f"
                            "0000000000000321"));

  // Both numbers take 8 bytes, so values above 32 bits survive; the remaining 16 bytes are zero.
  my_system_cfg c{};
  c.normal_file_no = 0x65000001ull;
  c.event_file_no = 0xC80000020ull;
  EXPECT_EQ(Hex(c), squeeze("0000000065000001 0000000c80000020"
                            "00000000000000000000000000000000"));
}

// A folder holds 256 files: the folder is the number divided by 256 and the slot is the remainder,
// so 511 is folder 1, slot 255. The last case passes the signed 32-bit folder range and wraps to
// INT32_MIN, yet folder and slot must still give back the full file number.
TEST(store_records, FileNumbersMapToFoldersAndSlots) {
  struct Case {
    uint64_t n;
    int32_t dir;
    unsigned slot;
    const char* idx;
  } cases[] = {
      {0, 0, 0, "/ext_000/INDEX/DIR00000000/IDX0000000000.idx"},
      {255, 0, 255, "/ext_000/INDEX/DIR00000000/IDX0000000255.idx"},
      {256, 1, 0, "/ext_000/INDEX/DIR00000001/IDX0000000256.idx"},
      {511, 1, 255, "/ext_000/INDEX/DIR00000001/IDX0000000511.idx"},
      {512, 2, 0, "/ext_000/INDEX/DIR00000002/IDX0000000512.idx"},
      {2147483648ull * 256, INT32_MIN, 0, "/ext_000/INDEX/DIR-2147483648/IDX549755813888.idx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(STORE_DirNo(c.n), c.dir);
    EXPECT_EQ(STORE_Slot(c.n), c.slot);
    EXPECT_EQ(STORE_FileNo(c.dir, c.slot), c.n);
    // Slot 255 starts at byte 3060 in a normal table and at 14280 in an event table.
    EXPECT_EQ(STORE_LocalDbOffset(c.slot), 12u * c.slot);
    EXPECT_EQ(STORE_EntLocalDbOffset(c.slot), 56u * c.slot);
    char path[128];
    ASSERT_GT(STORE_IndexPath(path, sizeof(path), "/ext_000", false, c.n), 0);
    EXPECT_STREQ(path, c.idx);
  }

  char path[128];
  STORE_ImagePath(path, sizeof(path), "/ext_001", false, 256);
  EXPECT_STREQ(path, "/ext_001/IMAGE/DIR00000001/IMG0000000256.dvr");
  STORE_IndexPath(path, sizeof(path), "/ext_001", true, 5);
  EXPECT_STREQ(path, "/ext_001/PRE_INDEX/DIR00000000/IDX0000000005.idx");
  STORE_ImagePath(path, sizeof(path), "/ext_001", true, 5);
  EXPECT_STREQ(path, "/ext_001/PRE_IMAGE/DIR00000000/IMG0000000005.dvr");
  STORE_TablePath(path, sizeof(path), "/ext_002", false, 3);
  EXPECT_STREQ(path, "/ext_002/INDEX/DIR00000003/LOCAL_DB.db");
  STORE_TablePath(path, sizeof(path), "/ext_002", true, 3);
  EXPECT_STREQ(path, "/ext_002/PRE_INDEX/DIR00000003/ENT_LOCAL_DB.db");
  // The sign counts towards the eight-character width, so -1 has seven digits after it.
  STORE_DirPath(path, sizeof(path), "/ext_002", STORE_IMAGE_DIR, -1);
  EXPECT_STREQ(path, "/ext_002/IMAGE/DIR-0000001");
  // A path that does not fit is refused, not cut.
  EXPECT_EQ(STORE_IndexPath(path, 20, "/ext_000", false, 1), -1);
}

// Parsing is case-sensitive, and numbers may be longer than the padded width, up to the full 64
// bits. Index and image names go through the same file parser. The outputs are checked only for
// accepted names.
TEST(store_records, NamesParse) {
  struct Case {
    const char* name;
    int is_dir;
    int32_t dir;
    int is_file;
    uint64_t n;
  } cases[] = {
      {"DIR00000005", 1, 5, 0, 0},
      {"DIR-0000001", 1, -1, 0, 0},
      {"DIR-2147483648", 1, INT32_MIN, 0, 0},
      {"IDX0000000700.idx", 0, 0, 1, 700},
      {"IMG0000000701.dvr", 0, 0, 1, 701},
      {"IDX18446744073709551615.idx", 0, 0, 1, UINT64_MAX},
      {"LOCAL_DB.db", 0, 0, 0, 0},
      {"lost+found", 0, 0, 0, 0},
      {"dir00000001", 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t dir = 12345;
    uint64_t n = 12345;
    EXPECT_EQ(STORE_ParseDirName(c.name, &dir), c.is_dir);
    if (c.is_dir) {
      EXPECT_EQ(dir, c.dir);
    }
    EXPECT_EQ(STORE_ParseFileName(c.name, &n), c.is_file);
    if (c.is_file) {
      EXPECT_EQ(n, c.n);
    }
  }
  EXPECT_EQ(STORE_MountNo("/ext_000"), 0);
  EXPECT_EQ(STORE_MountNo("/ext_031"), 31);
  // A mount path without a number gives -1, which keeps it apart from mount 0.
  EXPECT_EQ(STORE_MountNo("/ext"), -1);
}

TEST(store_records, EventTableOfFourEntries) {
  // The argument is the highest slot, not a count: slot 3 needs four entries of 56 bytes, 224 in
  // all.
  ASSERT_EQ(STORE_EntTableBytes(3), 224u);
  std::vector<uint8_t> table(STORE_EntTableBytes(3), 0);
  ent_local_db_struct e{};
  e.event_time = 1600000000;
  e.event_no = 3;
  memcpy(&table[STORE_EntLocalDbOffset(3)], &e, sizeof(e));
  // Slot 0 holds event number 0 with a time set and must count as used, so a zero event number
  // alone does not make a slot free. Slots 1 and 2 are all zero and free.
  e.event_no = 0;
  memcpy(&table[STORE_EntLocalDbOffset(0)], &e, sizeof(e));

  ASSERT_EQ(STORE_EntTableEntries(table.size()), 4u);
  const auto* slots = reinterpret_cast<const ent_local_db_struct*>(table.data());
  const bool want_free[4] = {false, true, true, false};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(STORE_EventSlotFree(slots[i]), want_free[i]) << i;
  EXPECT_EQ(slots[3].event_no, 3u);
  // Partial entries and bytes past the 256 slots are not entries.
  EXPECT_EQ(STORE_EntTableEntries(230), 4u);
  // 230 bytes hold four entries with 6 bytes over; 20000 bytes would hold 357, but the count stops
  // at 256.
  EXPECT_EQ(STORE_EntTableEntries(20000), 256u);
}

TEST(store_records, EventTypeNames) {
  EXPECT_STREQ(STORE_EventTypeName(0), "ALARM IN");
  EXPECT_STREQ(STORE_EventTypeName(2), "VIDEO-LOSS");
  EXPECT_STREQ(STORE_EventTypeName(3), "Over Speed");
  EXPECT_STREQ(STORE_EventTypeName(11), "Except.08");
  EXPECT_STREQ(STORE_EventTypeName(20), "Block Out");
  // Type 20 is the last with a name; callers must expect nullptr on either side of the range.
  EXPECT_EQ(STORE_EventTypeName(21), nullptr);
  EXPECT_EQ(STORE_EventTypeName(-1), nullptr);
}

// The shared state. No test in this file sets the store times, so their
// start values are still in place here.
TEST(store_records, SharedStateStartValues) {
  // Zeros differ from the expected 946684800, the start of 2000 in UTC, so the getters must really
  // write.
  int32_t start = 0, final_time = 0;
  EXPECT_EQ(get_store_start_time(&start), 0);
  EXPECT_EQ(get_store_final_time(&final_time), 0);
  EXPECT_EQ(start, 946684800);
  EXPECT_EQ(final_time, 946684800);
  // A non-null start value proves that the getter stores the null head of an empty list.
  file_db_node* head = reinterpret_cast<file_db_node*>(1);
  EXPECT_EQ(get_file_list_head(&head), 0);
  EXPECT_EQ(head, nullptr);
  EXPECT_EQ(get_system_type(nullptr), -1);
}

// Only the value 1 is kept; the others tried are stored as 0, and the setter still returns 0. The
// 99 shows that the getter wrote its result.
TEST(store_records, VideoSystemStoresOnlyPal) {
  const uint32_t cases[][2] = {{1, 1}, {2, 0}, {0, 0}, {0xFFFFFFFF, 0}};
  for (const auto& c : cases) {
    uint32_t got = 99;
    EXPECT_EQ(set_video_system(c[0]), 0);
    get_video_system(&got);
    EXPECT_EQ(got, c[1]) << c[0];
  }
}

TEST(store_records, FileNumberTakesUpperHalfFirstAndNeverTears) {
  uint64_t n = 0;
  set_normal_file_no(0x00000001, 0x02030405);
  get_normal_file_no(&n);
  EXPECT_EQ(n, 0x0000000102030405ull);

  // A reader racing the writer sees one number or the other, never a mix.
  const uint64_t a = 0x00000001FFFFFFFFull, b = 0x0000000200000000ull;
  // The two numbers are neighbours that differ in both halves, so a torn read would give
  // 0x100000000 or 0x2FFFFFFFF, neither of which is ever stored.
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 200000 && !stop; ++i) {
      uint64_t v = (i & 1) ? a : b;
      set_event_file_no(static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v));
    }
    // The writer ends the reader's loop after its 200000 rounds.
    stop = true;
  });
  int torn = 0;
  while (!stop) {
    uint64_t v = 0;
    get_event_file_no(&v);
    // 0 is accepted as well, because the reader may run before the writer's first store.
    if (v != a && v != b && v != 0) ++torn;
  }
  writer.join();
  EXPECT_EQ(torn, 0);
}

// The getter returns the word and also stores it when given a pointer; null is allowed. The first
// read expects 0, so no earlier test in the process may set the word.
TEST(store_records, ShutdownWordAndModelName) {
  uint32_t w = 7;
  EXPECT_EQ(get_system_shutting_down(&w), 0u);
  EXPECT_EQ(w, 0u);
  ASSERT_EQ(shutdown_word_lock(), 0);
  set_system_shutting_down(1);
  ASSERT_EQ(shutdown_word_unlock(), 0);
  EXPECT_EQ(get_system_shutting_down(nullptr), 1u);

  char name[8];
  int len = 0;
  // Nine characters go in and seven come back, which with the terminator just fill the 8-byte
  // buffer; the reported length is that of the cut name.
  set_model_name("HX-1608XL", 9);
  EXPECT_EQ(get_model_name(name, &len), 0);
  EXPECT_STREQ(name, "HX-1608");
  EXPECT_EQ(len, 7);
  // A shorter name must replace the longer one fully, with none of its tail left.
  set_model_name("AB", 2);
  get_model_name(name, &len);
  EXPECT_STREQ(name, "AB");
  EXPECT_EQ(len, 2);
}

}  // namespace
