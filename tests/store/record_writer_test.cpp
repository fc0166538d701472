// ctest-labels: writer
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/disk_words.h"
#include "decoder_double.h"
#include "sim/standin_codec.h"
#include "store/event_writer.h"
#include "store/file_list.h"
#include "store/playback_reader.h"
#include "store/record_writer.h"
#include "store/store_fs.h"
#include "smart_val_board.h"
#include "store_fixture.h"

using namespace storetest;

namespace {

std::string IdxPath(int m, uint64_t n) {
  char b[96];
  STORE_IndexPath(b, sizeof b, Mp(m).c_str(), false, n);
  return ROOT_Path(b);
}
std::string ImgPath(int m, uint64_t n) {
  char b[96];
  STORE_ImagePath(b, sizeof b, Mp(m).c_str(), false, n);
  return ROOT_Path(b);
}
uint64_t NormalNo() {
  uint64_t n = 0;
  get_normal_file_no(&n);
  return n;
}
int Nodes() {
  int k = 0;
  file_db_node* p = nullptr;
  get_file_list_head(&p);
  for (; p; p = p->next) ++k;
  return k;
}

// End time of slot n in /ext_016's first folder.
uint32_t SlotEnd(StoreRoot& root, int n) {
  std::string t = testutil::ReadFile(root.Path("/ext_016/INDEX/DIR00000000/LOCAL_DB.db"));
  if (t.size() < sizeof(local_db_struct) * (n + 1)) return ~0u;
  return static_cast<uint32_t>(reinterpret_cast<const local_db_struct*>(t.data())[n].end_time);
}

// The next write of /ext_016's first index (or image) file fails: an error
// number, or a short write of `partial` bytes when err is 0.
void FailNextWrite(bool index, StoreFsFaultKind kind, int err, size_t partial) {
  char p[96];
  (index ? STORE_IndexPath : STORE_ImagePath)(p, sizeof p, "/ext_016", false, 1);
  StoreFsFault f;
  f.path = p;
  f.ops = kFsWrite;
  f.kind = kind;
  f.err = err;
  f.bytes = partial;
  f.times = 1;
  STORE_FsAddFault(f);
}

}  // namespace

TEST(record_writer, FilesHoldWholeFramesAndRollAtTheLimit) {
  StoreRoot root({16});
  ASSERT_EQ(record_init(64 * 1024), 0);
  ASSERT_EQ(record_open_file(), 0);
  std::vector<uint8_t> audio(16 * 1024, 0x5A);
  for (int i = 0; i < 200; ++i) {
    auto v = Video(0xF0, {}, 1000 + 97 * (i % 50));
    sram_struct d = Desc(i % 4, 1000 + i, static_cast<uint32_t>(v.size()), i % 3 ? 700 : 0);
    ASSERT_EQ(record_write_frame(&d, audio.data(), v.data(), 1), 0) << i;
  }
  record_close_normal_file();
  const uint64_t last = NormalNo();
  ASSERT_GT(last, 3u);
  uint64_t frames = 0;
  for (uint64_t n = 1; n <= last; ++n) {
    auto idx = ReadIndex(IdxPath(16, n));
    ASSERT_EQ(FileSize(IdxPath(16, n)), 256 * static_cast<long long>(idx.size()));
    frames += idx.size();
    if (idx.empty()) continue;
    const record_index& r = idx.back();
    const long long end = static_cast<uint32_t>(r.image_offset) + static_cast<uint32_t>(r.video_size) +
                          static_cast<uint32_t>(r.audio_size);
    EXPECT_EQ(FileSize(ImgPath(16, n)), end) << n;
    uint32_t off = 0;
    for (auto& x : idx) {
      EXPECT_EQ(static_cast<uint32_t>(x.image_offset), off);
      off += static_cast<uint32_t>(x.video_size) + static_cast<uint32_t>(x.audio_size);
    }
    if (n < last) {  // the crossing frame stays whole in the old file
      EXPECT_GE(end, 64 * 1024);
      EXPECT_LT(static_cast<uint32_t>(r.image_offset), 64 * 1024u);
    }
  }
  EXPECT_EQ(frames, 200u);
}

TEST(record_writer, FolderChangeOpensNewTableAndNode) {
  StoreRoot root({16});
  set_normal_file_no(0, 509);
  ASSERT_EQ(record_init(1000), 0);
  ASSERT_EQ(record_open_file(), 0);  // 510
  EXPECT_EQ(Nodes(), 1);
  auto v = Video(0xF0, {}, 1200);
  sram_struct d = Desc(0, 5000, static_cast<uint32_t>(v.size()));
  ASSERT_EQ(record_write_frame(&d, v.data(), v.data(), 1), 0);  // rolls to 511
  EXPECT_EQ(NormalNo(), 511u);
  EXPECT_EQ(Nodes(), 1);
  d.rec_time_t = 5001;
  ASSERT_EQ(record_write_frame(&d, v.data(), v.data(), 1), 0);  // rolls to 512
  EXPECT_EQ(NormalNo(), 512u);
  EXPECT_EQ(Nodes(), 2);
  EXPECT_EQ(FileSize(root.Path("/ext_016/INDEX/DIR00000002/LOCAL_DB.db")), 3074);
  file_db_node *head = nullptr, *tail = nullptr;
  get_file_list_head(&head);
  get_file_list_tail(&tail);
  EXPECT_EQ(head->main_db.files_amount, 2);
  EXPECT_EQ(head->main_db.start_time, 5000);
  EXPECT_EQ(head->flags & kNodeRecording, 0u);
  EXPECT_EQ(tail->main_db.start_file_no, 512u);
  EXPECT_EQ(tail->flags & kNodeRecording, kNodeRecording);
  // Slots of the first folder describe their files.
  std::string t = testutil::ReadFile(root.Path("/ext_016/INDEX/DIR00000001/LOCAL_DB.db"));
  const auto* slots = reinterpret_cast<const local_db_struct*>(t.data());
  EXPECT_EQ(static_cast<uint32_t>(slots[254].start_time), 5000u);
  EXPECT_EQ(static_cast<uint32_t>(slots[255].end_time), 5001u);
  EXPECT_EQ(static_cast<uint32_t>(slots[255].flags), kLocalDbUsed);
}

TEST(record_writer, DiskChoiceByFreeSpace) {
  StoreRoot root({16, 17}, 0);
  ASSERT_EQ(record_init(1 << 20), 0);
  EXPECT_EQ(record_open_file(), -28);
  EXPECT_EQ(NormalNo(), 0u);
  root.SetFree(17, 4096);  // one block: taken by the switch
  ASSERT_EQ(record_open_file(), 0);
  char mp[256];
  get_cur_mp(mp);
  EXPECT_STREQ(mp, "/ext_017");
  record_close_normal_file();
  root.SetFree(16, 1LL << 40);  // at its next file the full disk is left
  ASSERT_EQ(record_open_file(), 0);
  get_cur_mp(mp);
  EXPECT_STREQ(mp, "/ext_016");
  EXPECT_EQ(NormalNo(), 2u);
}

TEST(record_writer, EventSwitchCostsOneOpen) {
  StoreRoot root({16, 17});
  ASSERT_EQ(record_init(1000), 0);
  ASSERT_EQ(record_open_file(), 0);
  root.SetFree(16, 0);
  ASSERT_EQ(record_pre_alarm_open(0, 1, 100, 0, 1), 1);  // switches to /ext_017
  record_pre_alarm_close(0);
  root.SetFree(16, 1LL << 40);
  auto v = Video(0xF0, {}, 1200);
  sram_struct d = Desc(0, 100, static_cast<uint32_t>(v.size()));
  EXPECT_EQ(record_write_frame(&d, v.data(), v.data(), 1), -22);  // rolls: the normal writer was not told
  EXPECT_EQ(NormalNo(), 1u);
  EXPECT_EQ(FileSize(IdxPath(17, 2)), -1);
  ASSERT_EQ(record_open_file(), 0);
  EXPECT_GT(FileSize(IdxPath(17, 2)), -1);
}

TEST(record_writer, AudioBlocksAndEmptyFrames) {
  struct Case {
    uint32_t mask, audio_in, video;
    uint32_t audio_stored;
  } cases[] = {{0xFFFF, 16384, 100, 0}, {0x0003, 16384, 100, 14336}, {0x0000, 700, 100, 700}, {0, 0, 0, 0}};
  StoreRoot root({16});
  ASSERT_EQ(record_init(1 << 20), 0);
  ASSERT_EQ(record_open_file(), 0);
  std::vector<uint8_t> audio(16384);
  for (size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<uint8_t>(i / 1024);
  uint32_t t = 10;
  for (const Case& c : cases) {
    auto v = Video(0xF0, {}, c.video ? c.video - 32 : 0);
    sram_struct d = Desc(1, t++, c.video, c.audio_in);
    d.enc_word_b = c.mask;
    ASSERT_EQ(record_write_frame(&d, audio.data(), v.data(), c.video != 0), 0);
  }
  ASSERT_EQ(record_flush(), 0);
  auto idx = ReadIndex(IdxPath(16, 1));
  ASSERT_EQ(idx.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(static_cast<uint32_t>(idx[i].audio_size), cases[i].audio_stored) << i;
  EXPECT_EQ(static_cast<uint32_t>(idx[3].image_offset), static_cast<uint32_t>(idx[2].image_offset) + 800);
  // Mask 3 keeps blocks 2..15 in order.
  std::string img = testutil::ReadFile(ImgPath(16, 1));
  const size_t a = static_cast<uint32_t>(idx[1].image_offset) + 100;
  EXPECT_EQ(static_cast<uint8_t>(img[a]), 2);
  EXPECT_EQ(static_cast<uint8_t>(img[a + 14335]), 15);
}

TEST(record_writer, BadArgumentsTouchNothing) {
  StoreRoot root({16});
  ASSERT_EQ(record_init(1 << 20), 0);
  ASSERT_EQ(record_open_file(), 0);
  auto v = Video(0xF0, {}, 100);
  sram_struct d = Desc(0, 50, static_cast<uint32_t>(v.size()));
  ASSERT_EQ(record_write_frame(&d, v.data(), v.data(), 1), 0);
  d.rec_time_t = 0;
  EXPECT_EQ(record_write_frame(&d, v.data(), v.data(), 1), -22);
  EXPECT_EQ(record_write_frame(nullptr, v.data(), v.data(), 1), -22);
  d.rec_time_t = 51;
  ASSERT_EQ(record_write_frame(&d, v.data(), v.data(), 1), 0);  // the pair is still open
  ASSERT_EQ(record_flush(), 0);
  EXPECT_EQ(FileSize(IdxPath(16, 1)), 512);
}

TEST(record_writer, FailedWriteKeepsWholeFrames) {
  // A fault on the image or the index file of the pair: an error that writes
  // nothing, or a short write (err 0) that leaves part of the frame behind.
  struct Case {
    bool index;
    StoreFsFaultKind kind;
    size_t partial;
    int err;
  } cases[] = {{false, StoreFsFaultKind::kErrno, 0, ENOSPC},
               {false, StoreFsFaultKind::kShort, 130, 0},
               {true, StoreFsFaultKind::kErrno, 0, EIO},
               {true, StoreFsFaultKind::kShort, 100, 0},
               {true, StoreFsFaultKind::kShort, 0, 0}};
  for (const Case& c : cases) {
    StoreRoot root({16});
    ASSERT_EQ(record_init(4 << 20), 0);
    ASSERT_EQ(record_open_file(), 0);
    auto v = Video(0xF0, {}, kRecordWriteBehindBytes);  // fills the hold: written by its own call
    sram_struct d = Desc(0, 70, static_cast<uint32_t>(v.size()));
    ASSERT_EQ(record_write_frame(&d, v.data(), v.data(), 1), 0);
    FailNextWrite(c.index, c.kind, c.err, c.partial);
    d.rec_time_t = 71;
    EXPECT_EQ(record_write_frame(&d, v.data(), v.data(), 1), c.err ? -c.err : -EIO);
    EXPECT_EQ(record_is_open(), 0);
    EXPECT_EQ(FileSize(IdxPath(16, 1)), 256);
    EXPECT_EQ(FileSize(ImgPath(16, 1)), static_cast<long long>(v.size()));
    EXPECT_EQ(SlotEnd(root, 1), 70u);
  }
}

// A disk or quota that runs out is reported as full (-28), never as an I/O
// error, whether the write fails at once or comes back short and its probe
// says why; the pair keeps its whole frames and the next free-space figure
// proves room with a real write. A short write of another cause stays an
// I/O error.
TEST(record_writer, AFullDiskIsReportedAsFull) {
  struct Case {
    const char* name;
    size_t partial;  // 0: the write fails with err at once
    int err;         // then every write; 0: none
    int result;
  } cases[] = {{"no space", 0, ENOSPC, -ENOSPC},     {"quota", 0, EDQUOT, -ENOSPC},
               {"short, no space", 700, ENOSPC, -ENOSPC}, {"short, quota", 700, EDQUOT, -ENOSPC},
               {"short, I/O error", 700, EIO, -EIO},  {"I/O error", 0, EIO, -EIO}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreRoot root({16});
    ASSERT_EQ(record_init(1 << 20), 0);
    ASSERT_EQ(record_open_file(), 0);
    auto v = Video(0xF0, {}, 400);
    for (uint32_t t = 90; t < 95; ++t) {
      sram_struct d = Desc(0, t, static_cast<uint32_t>(v.size()));
      ASSERT_EQ(record_write_frame(&d, v.data(), v.data(), 1), 0);
      if (t == 91) {
        ASSERT_EQ(record_flush(), 0);
      }
    }
    char p[96];
    STORE_ImagePath(p, sizeof p, "/ext_016", false, 1);
    ArmWriteFault(p, c.partial, c.err);
    EXPECT_EQ(record_flush(), c.result);
    EXPECT_EQ(record_is_open(), 0);
    EXPECT_EQ(FileSize(IdxPath(16, 1)), 2 * 256);
    EXPECT_EQ(FileSize(ImgPath(16, 1)), 2 * static_cast<long long>(v.size()));
    EXPECT_EQ(SlotEnd(root, 1), 91u);
    uint32_t write_test = 0;
    get_harddisk_write_test(&write_test);
    EXPECT_EQ(write_test, c.result == -ENOSPC ? 1u : 0u);
  }
}

// After a full disk, recording resumes only on a disk with more room than a
// few held seconds would fill at once.
TEST(record_writer, RoomAgainNeedsMoreThanTheCutBackFreed) {
  StoreRoot root({16, 17}, 1 << 20);
  EXPECT_EQ(record_has_room(), 0);
  root.SetFree(17, 64LL << 20);
  EXPECT_EQ(record_has_room(), 1);
}

// Frames are held, then reach the files (and the slot) once the oldest is a
// second old or the pair closes.
TEST(record_writer, HeldFramesReachTheFilesAfterASecondOrOnClose) {
  StoreRoot root({16});
  CLK_FakeEnable({1000, 0});
  ASSERT_EQ(record_init(1 << 20), 0);
  ASSERT_EQ(record_open_file(), 0);
  auto v = Video(0xF0, {}, 200);
  auto slot_end = [&] { return SlotEnd(root, 1); };
  for (uint32_t t = 80; t < 83; ++t) {
    sram_struct d = Desc(0, t, static_cast<uint32_t>(v.size()));
    ASSERT_EQ(record_write_frame(&d, v.data(), v.data(), 1), 0);
  }
  EXPECT_EQ(FileSize(IdxPath(16, 1)), 0);
  EXPECT_EQ(slot_end(), 0u);
  CLK_FakeAdvance(999'000'000);
  sram_struct d = Desc(0, 83, static_cast<uint32_t>(v.size()));
  ASSERT_EQ(record_write_frame(&d, v.data(), v.data(), 1), 0);
  EXPECT_EQ(FileSize(IdxPath(16, 1)), 0);
  CLK_FakeAdvance(1'000'000);
  d.rec_time_t = 84;
  ASSERT_EQ(record_write_frame(&d, v.data(), v.data(), 1), 0);
  EXPECT_EQ(FileSize(IdxPath(16, 1)), 5 * 256);
  EXPECT_EQ(FileSize(ImgPath(16, 1)), 5 * static_cast<long long>(v.size()));
  EXPECT_EQ(slot_end(), 84u);
  d.rec_time_t = 85;
  ASSERT_EQ(record_write_frame(&d, v.data(), v.data(), 1), 0);
  EXPECT_EQ(FileSize(IdxPath(16, 1)), 5 * 256);
  // A paused stream: the idle caller's flush writes only once it is due.
  CLK_FakeAdvance(999'000'000);
  EXPECT_EQ(record_flush_due(), 0);
  EXPECT_EQ(FileSize(IdxPath(16, 1)), 5 * 256);
  CLK_FakeAdvance(1'000'000);
  EXPECT_EQ(record_flush_due(), 0);
  EXPECT_EQ(FileSize(IdxPath(16, 1)), 6 * 256);
  EXPECT_EQ(slot_end(), 85u);
  d.rec_time_t = 86;
  ASSERT_EQ(record_write_frame(&d, v.data(), v.data(), 1), 0);
  EXPECT_EQ(record_close_normal_file(), 0);
  EXPECT_EQ(FileSize(IdxPath(16, 1)), 7 * 256);
  EXPECT_EQ(FileSize(ImgPath(16, 1)), 7 * static_cast<long long>(v.size()));
  EXPECT_EQ(slot_end(), 86u);
  CLK_FakeDisable();
}

// A failed write of held frames keeps only the frames written before them;
// the slot describes those, and the pair is closed.
TEST(record_writer, FailedWriteOfHeldFramesKeepsWrittenFrames) {
  struct Case {
    bool index;
    StoreFsFaultKind kind;
    size_t partial;
    int err;
  } cases[] = {{false, StoreFsFaultKind::kErrno, 0, EIO},
               {false, StoreFsFaultKind::kShort, 700, 0},
               {true, StoreFsFaultKind::kShort, 300, 0}};
  for (const Case& c : cases) {
    StoreRoot root({16});
    ASSERT_EQ(record_init(1 << 20), 0);
    ASSERT_EQ(record_open_file(), 0);
    auto v = Video(0xF0, {}, 400);
    uint32_t t = 90;
    for (int i = 0; i < 2; ++i) {
      sram_struct d = Desc(0, t++, static_cast<uint32_t>(v.size()));
      ASSERT_EQ(record_write_frame(&d, v.data(), v.data(), 1), 0);
    }
    ASSERT_EQ(record_flush(), 0);
    for (int i = 0; i < 3; ++i) {
      sram_struct d = Desc(0, t++, static_cast<uint32_t>(v.size()));
      ASSERT_EQ(record_write_frame(&d, v.data(), v.data(), 1), 0);
    }
    FailNextWrite(c.index, c.kind, c.err, c.partial);
    EXPECT_EQ(record_close_normal_file(), c.err ? -c.err : -EIO);
    EXPECT_EQ(record_is_open(), 0);
    EXPECT_EQ(FileSize(IdxPath(16, 1)), 2 * 256);
    EXPECT_EQ(FileSize(ImgPath(16, 1)), 2 * static_cast<long long>(v.size()));
    EXPECT_EQ(SlotEnd(root, 1), 91u);
  }
}

TEST(record_writer, ExistingNamesAreSkippedNotTruncated) {
  StoreRoot root({16});
  ROOT_Mkdir("/ext_016/INDEX", 0755);
  ROOT_Mkdir("/ext_016/INDEX/DIR00000000", 0755);
  testutil::WriteFile(IdxPath(16, 1), "keep");
  ASSERT_EQ(record_init(1 << 20), 0);
  ASSERT_EQ(record_open_file(), 0);
  EXPECT_EQ(NormalNo(), 2u);
  EXPECT_EQ(testutil::ReadFile(IdxPath(16, 1)), "keep");
  EXPECT_EQ(FileSize(ImgPath(16, 1)), -1);
}

TEST(record_writer, UserDataSplice) {
  // es: elementary stream after the 32-byte header.
  const std::vector<uint8_t> mp4 = {0, 0, 1, 0xB0, 1, 2, 3, 4, 5};
  const std::vector<uint8_t> jpg = {0xFF, 0xD8, 0xFF, 0xE0};
  const std::vector<uint8_t> h264 = {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x68, 3, 0, 0, 0, 1, 0x65, 9, 9};
  struct Case {
    const char* name;
    uint8_t kind;
    std::vector<uint8_t> es;
    uint8_t frame_type;
    uint32_t rate_word, ref_mask;
    int rev;
    int split;  // -1: no block
    uint8_t flags;
  } cases[] = {
      {"mpeg4", 0xE0, mp4, 1, 0, 0, 245, 37, 0xC0},
      {"mpeg4 no vos", 0xE0, {0, 0, 1, 0xB6}, 1, 0, 0, 245, -1, 0x80},
      {"jpeg", 0xD0, jpg, 1, 0, 0, 245, 34, 0xC0},
      {"h264 key", 0xF0, h264, 1, 5, 0, 245, 32 + 13, 0xC0},
      {"h264 key fast", 0xF0, h264, 1, 6, 0, 245, -1, 0x80},
      {"h264 p", 0xF0, h264, 2, 9, 0, 245, 32, 0xC0},
      {"old board", 0xF0, h264, 2, 0, 0, 244, -1, 0x00},
      {"ip camera", 0xF0, h264, 2, 0, 1u << 3, 245, -1, 0x80},
  };
  StoreRoot root({16});
  SmartValBoard::Install();
  ASSERT_EQ(record_init(1 << 20), 0);
  ASSERT_EQ(record_open_file(), 0);
  uint32_t t = 100;
  std::vector<std::vector<uint8_t>> videos;
  for (const Case& c : cases) {
    StoreRoot::SetBoardRev(c.rev);
    SmartValBoard::SetPending(3, c.kind);
    videos.push_back(Video(c.kind, c.es));
    sram_struct d = Desc(3, t++, static_cast<uint32_t>(videos.back().size()));
    d.frame_type = c.frame_type;
    d.rate_word = c.rate_word;
    d.ref_mask = c.ref_mask;
    ASSERT_EQ(record_write_frame(&d, videos.back().data(), videos.back().data(), 1), 0) << c.name;
  }
  auto idx = ReadIndex(IdxPath(16, 1));
  std::string img = testutil::ReadFile(ImgPath(16, 1));
  for (size_t i = 0; i < idx.size(); ++i) {
    const Case& c = cases[i];
    const auto& v = videos[i];
    EXPECT_EQ(idx[i].frame_flags, c.flags) << c.name;
    const uint32_t off = idx[i].image_offset;
    const uint32_t stored = idx[i].video_size;
    if (c.split < 0) {
      EXPECT_EQ(stored, v.size()) << c.name;
      EXPECT_EQ(img.compare(off, v.size(), std::string(v.begin(), v.end())), 0) << c.name;
      continue;
    }
    ASSERT_EQ(stored, v.size() + 224) << c.name;
    EXPECT_EQ(img.compare(off, c.split, std::string(v.begin(), v.begin() + c.split)), 0) << c.name;
    EXPECT_EQ(img.compare(off + c.split + 23, 9, "Smart.Val"), 0) << c.name;
    EXPECT_EQ(img.compare(off + c.split + 224, v.size() - c.split, std::string(v.begin() + c.split, v.end())), 0)
        << c.name;
  }
}

// A frame from a ring is read when the held frames are written, not at the
// call, so the ring keeps it until then; a spliced-in block is the board's,
// reused for the next one, and is copied at the call either way.
TEST(record_writer, RingFramesAreReadWhenWrittenAndBlocksAtTheCall) {
  const std::vector<uint8_t> h264 = {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x68, 3, 0, 0, 0, 1, 0x65, 9, 9};
  struct Case {
    const char* name;
    int (*write)(sram_struct*, const uint8_t*, const uint8_t*, int);
    uint8_t want_first;
  } cases[] = {{"copied", record_write_frame, 0x11}, {"from the ring", record_write_ring_frame, 0x77}};
  for (const Case& c : cases) {
    StoreRoot root({16});
    SmartValBoard::Install();
    StoreRoot::SetBoardRev(245);
    ASSERT_EQ(record_init(1 << 20), 0);
    ASSERT_EQ(record_open_file(), 0);
    auto plain = Video(0xF0, {}, 64);
    auto spliced = Video(0xF0, h264);
    sram_struct d = Desc(3, 100, static_cast<uint32_t>(plain.size()));
    ASSERT_EQ(c.write(&d, plain.data(), plain.data(), 1), 0) << c.name;
    SmartValBoard::SetPending(3, 0xF0);
    d = Desc(3, 101, static_cast<uint32_t>(spliced.size()));
    d.rate_word = 9;
    ASSERT_EQ(c.write(&d, spliced.data(), spliced.data(), 1), 0) << c.name;
    // The caller changes its bytes and the board builds its next block.
    plain[32] = 0x77;
    SmartValBoard::SetPending(3, 0xE0);
    ASSERT_EQ(record_flush(), 0) << c.name;
    auto idx = ReadIndex(IdxPath(16, 1));
    ASSERT_EQ(idx.size(), 2u) << c.name;
    ASSERT_EQ(static_cast<uint32_t>(idx[1].video_size), spliced.size() + 224) << c.name;
    const std::string img = testutil::ReadFile(ImgPath(16, 1));
    EXPECT_EQ(static_cast<uint8_t>(img[32]), c.want_first) << c.name;
    const uint32_t block = static_cast<uint32_t>(idx[1].image_offset) + 32;
    EXPECT_EQ(img.compare(block, 6, std::string("\0\0\0\1\x06\x05", 6)), 0) << c.name;
    EXPECT_EQ(img.compare(block + 224, h264.size(), std::string(h264.begin(), h264.end())), 0) << c.name;
    record_close_normal_file();
    SmartValBoard::Remove();
  }
}

// Real H.264 with the blocks spliced in still parses once the stream
// headers are stripped: key frames take it after their parameter sets, the
// others in front of the slice.
TEST(record_writer, SplicedH264Parses) {
  struct Gop {
    uint32_t key_rate_word;
    bool key_spliced;
  } gops[] = {{0, true}, {5, true}, {6, false}};
  StoreRoot root({16});
  ASSERT_EQ(record_init(1 << 22), 0);
  ASSERT_EQ(record_open_file(), 0);
  StoreRoot::SetBoardRev(245);
  SmartValBoard::Install();
  uint32_t t = 100;
  int written = 0, want_spliced = 0;
  for (const Gop& g : gops) {
    std::vector<SimFrame> frames;
    ASSERT_EQ(SIM_EncodeGop(kSimH264, 176, 120, 3, 0, 6, &frames), 0);
    for (size_t i = 0; i < frames.size(); ++i) {
      const bool key = frames[i].key;
      ASSERT_EQ(key, i == 0);
      SmartValBoard::SetPending(3, 0xF0);
      std::vector<uint8_t> v = Video(0xF0, frames[i].data);
      sram_struct d = Desc(3, t++, static_cast<uint32_t>(v.size()));
      d.frame_type = key ? 1 : 2 + i % 2;
      d.rate_word = key ? g.key_rate_word : 9;
      ASSERT_EQ(record_write_frame(&d, v.data(), v.data(), 1), 0);
      ++written;
      want_spliced += !key || g.key_spliced;
    }
  }
  record_close_normal_file();
  auto idx = ReadIndex(IdxPath(16, 1));
  ASSERT_EQ(static_cast<int>(idx.size()), written);
  const std::string img = testutil::ReadFile(ImgPath(16, 1));
  std::string es;
  int spliced = 0;
  for (const record_index& r : idx) {
    spliced += (r.frame_flags & kFrameFlagUserData) != 0;
    es += img.substr(static_cast<uint32_t>(r.image_offset) + 32, static_cast<uint32_t>(r.video_size) - 32);
  }
  EXPECT_EQ(spliced, want_spliced);
  testutil::TempDir dir;
  const std::string path = dir / "spliced.h264";
  ASSERT_TRUE(testutil::WriteFile(path, es));
  auto p = testutil::Run({"/usr/bin/ffprobe", "-v", "error", "-f", "h264", "-count_frames", "-select_streams", "v:0",
                          "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", path});
  EXPECT_EQ(p.exit_code, 0);
  // The block declares 224 payload bytes and carries 217, as recordings
  // have it: the parser says so and decodes every frame all the same.
  std::istringstream err(p.err);
  for (std::string line; std::getline(err, line);)
    EXPECT_TRUE(line.find("SEI type 5 size 1792 truncated") != std::string::npos ||
                line.find("Last message repeated") != std::string::npos)
        << line;
  EXPECT_EQ(p.out, std::to_string(written) + "\n");
}

// What the writer has put on the disk is reachable before its file closes:
// the store's range ends at the newest written frame, and playback opens
// and reads in the open file, alone and after a closed one, and at its end
// waits for the writer's next frames instead of ending.
TEST(record_writer, TheOpenFileIsInTheRangeAndPlays) {
  StoreRoot root({16});
  playback_set_func_table();
  testdec::Install();
  ASSERT_EQ(record_init(64 * 1024), 0);
  ASSERT_EQ(record_open_file(), 0);
  auto v = Video(0xF0, {}, 1000);
  uint32_t t = 5000;
  auto write_until = [&](uint32_t end) {
    for (; t <= end; ++t) {
      sram_struct d = Desc(0, t, static_cast<uint32_t>(v.size()));
      ASSERT_EQ(record_write_frame(&d, v.data(), v.data(), 1), 0) << t;
    }
    ASSERT_EQ(record_flush(), 0);
  };
  auto range = [] {
    int32_t first = 0, last = 0;
    EXPECT_EQ(playback_get_time_range(&first, &last), 0);
    return std::make_pair(first, last);
  };
  // The times of the frames read forward up to the end of what is written
  // (a pass without a frame) or of the recordings.
  auto read_on = [] {
    std::vector<int32_t> times;
    sram_struct d{};
    static uint8_t audio[kPbAudioArea];
    for (int r; times.size() < 200;) {
      d = {};
      if ((r = playback_read_frame(&d, audio, 1, ~0u, ~0u)) == -1) break;
      if (r == PB_FRAME_DELIVERED) times.push_back(static_cast<int32_t>(d.rec_time_t));
      else if (d.video_size == 0xFFFFFFFFu && d.audio_size == 0xFFFFFFFFu) break;
    }
    return times;
  };
  auto play = [&](int32_t q) {
    if (playback_open_file(q) != 0) return std::vector<int32_t>{};
    std::vector<int32_t> times = read_on();
    playback_close_file();
    return times;
  };
  auto times = [](int32_t from, int32_t to) {
    std::vector<int32_t> out;
    for (int32_t i = from; i <= to; ++i) out.push_back(i);
    return out;
  };

  write_until(5009);
  EXPECT_LT(FileSize(IdxPath(16, 2)), 0);  // nothing closed yet
  EXPECT_EQ(range(), std::make_pair(int32_t{5000}, int32_t{5009}));
  EXPECT_EQ(play(5005), times(5005, 5009));

  // A playback at the end of the open file goes on with what comes next.
  ASSERT_EQ(playback_open_file(5008), 0);
  EXPECT_EQ(read_on(), times(5008, 5009));
  write_until(5012);
  EXPECT_EQ(read_on(), times(5010, 5012));
  playback_close_file();

  // Past the size limit: file 1 closed, file 2 open and written.
  write_until(5099);
  ASSERT_GE(FileSize(IdxPath(16, 2)), 256);
  EXPECT_EQ(range(), std::make_pair(int32_t{5000}, int32_t{5099}));
  EXPECT_EQ(play(5000), times(5000, 5099));
  EXPECT_EQ(play(5095), times(5095, 5099));
  EXPECT_TRUE(play(5100).empty());

  // Closed, the same frames keep the same range, and playback ends there.
  ASSERT_EQ(record_close_normal_file(), 0);
  EXPECT_EQ(range(), std::make_pair(int32_t{5000}, int32_t{5099}));
  ASSERT_EQ(playback_open_file(5095), 0);
  sram_struct d{};
  static uint8_t audio[kPbAudioArea];
  int r = 0, delivered = 0;
  while ((r = playback_read_frame(&d, audio, 1, ~0u, ~0u)) != -1 && delivered < 10)
    delivered += r == PB_FRAME_DELIVERED;
  EXPECT_EQ(delivered, 5);
  playback_close_file();
  STORE_ResetPlaybackFeedOps();
}
