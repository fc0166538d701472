// Smart search over frames a scripted reader hands out: the block places of
// each codec, levels and percentages, the skip, the result order, frames
// from other units that hold no whole block, and the progress box.
#include "board/smart_search.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "board/board_up_ops.h"
#include "common/clock.h"
#include "hal/root_path.h"
#include "output_tap.h"
#include "test_util.h"

namespace {

// Feeds hand-made frames to the smart search and checks which times it reports, what it logs and
// which progress boxes it shows. Make builds a frame around a Block, the script in S() holds the
// frames, and ReadFrame hands them out through the reader table that SetUp fills. The fakes also
// write back into S(), such as the list path and the box texts, so a test resets the script, fills
// it, runs Search and then reads it again.
struct Frame {
  uint32_t time;
  uint8_t codec, sub, format;
  std::vector<uint8_t> data;
};
struct Script {
  std::vector<Frame> frames;
  size_t next = 0;
  std::string list_path;
  bool list_existed = false;
  int64_t advance_ms = 0;  // fake clock moved per frame
  std::vector<std::string> boxes;
};
// The reader functions and the message box hook are plain functions with no argument for test
// data, so they reach the script through this one shared object.
Script& S() {
  static Script s;
  return s;
}

int BuildList(uint32_t, uint32_t, const char* path) {
  S().list_path = path;
  // The list file must already exist when the list is built; the table test later checks that the
  // search has removed it again.
  S().list_existed = ROOT_Access(path, F_OK) == 0;
  return 0;
}
int OpenList(int fd, tSmartReadState*) { return fd >= 0 ? 0 : -1; }
// Frames of the span; a skip moves the span's start.
int ReadFrame(tSmartReadState* st, uint8_t* buf, tSmartFrame* out) {
  // Frames before st->start are passed over, which is how a skip takes effect: with skip 5, a hit
  // at 100 makes 105 the next frame handed out.
  Script& s = S();
  while (s.next < s.frames.size() && s.frames[s.next].time < st->start) ++s.next;
  if (s.next >= s.frames.size()) return -1;
  const Frame& f = s.frames[s.next++];
  // There is no size check, so buf must hold the largest scripted frame, 262 bytes for kH264Sei.
  // The search is given this copy, not the script's own data.
  memcpy(buf, f.data.data(), f.data.size());
  *out = {f.time, f.codec, f.sub, f.format, buf, f.data.size()};
  if (s.advance_ms) CLK_FakeAdvance(s.advance_ms * 1'000'000);
  return 0;
}

// A stream block of the kind whose cell c has level levels[c].
std::vector<uint8_t> Block(uint8_t kind, const std::vector<int>& levels) {
  // A block is 32 bytes of header and 192 cells of one hexadecimal digit each, 224 in all.
  std::vector<uint8_t> b(224, 0);
  if (kind == 0xF0) {
    // A start code, then an SEI message (6) of user data type 5. The 16 bytes of 0xAA set below
    // take the place of the identifier that this type carries.
    const uint8_t h[] = {0, 0, 0, 1, 6, 5, 0xE0};
    memcpy(b.data(), h, sizeof h);
    memset(&b[7], 0xAA, 16);
  } else if (kind == 0xE0) {
    const uint8_t h[] = {0, 0, 1, 0xB2};
    memcpy(b.data(), h, sizeof h);
  } else {
    // A JPEG comment marker. Its length 0x00DE is 222 and counts itself but not the marker, so 2 +
    // 222 gives the whole 224 bytes.
    const uint8_t h[] = {0xFF, 0xFE, 0, 0xDE};
    memcpy(b.data(), h, sizeof h);
  }
  // Nine characters without the terminator fill bytes 23 to 31, so the cells start exactly at 32.
  memcpy(&b[23], "Smart.Val", 9);
  for (int c = 0; c < 192; ++c) b[32 + c] = "0123456789ABCDEF"[levels[c] & 15];
  return b;
}

const std::vector<uint8_t> kSlice = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x21, 0x43, 0x11, 0x22, 0x33,
                                     0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD};

enum Form { kH264Lead, kH264Sei, kMpeg4, kJpeg, kPlain };

// The forms differ in where the block starts: 0 for kH264Lead, 16 after the parameter sets of
// kH264Sei, 5 for kMpeg4 and 2 for kJpeg. kPlain has no block and ignores levels.
Frame Make(uint32_t t, Form form, const std::vector<int>& levels) {
  Frame f{t, 0xF0, 0, 2, {}};
  auto add = [&f](const std::vector<uint8_t>& v) { f.data.insert(f.data.end(), v.begin(), v.end()); };
  switch (form) {
    case kH264Lead:
      add(Block(0xF0, levels));
      add(kSlice);
      break;
    case kH264Sei:
      f.format = 1;
      add({0, 0, 0, 1, 0x67, 0x42, 0, 0x1E, 0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80});
      add(Block(0xF0, levels));
      add(kSlice);
      break;
    case kMpeg4:
      f.codec = 0xE2;
      add({0, 0, 1, 0xB0, 1});
      add(Block(0xE0, levels));
      add({0, 0, 1, 0xB6, 0x10, 0x20});
      break;
    case kJpeg:
      f.codec = 0xD0;
      add({0xFF, 0xD8});
      add(Block(0xD0, levels));
      add({0xFF, 0xD9});
      break;
    case kPlain:
      add(kSlice);
      break;
  }
  return f;
}

class smart_val_search : public ::testing::Test {
 protected:
  void SetUp() override {
    ROOT_Mkdir("/var", 0755);
    S() = Script{};
    tSmartSearchReader* r = DVR_SmartSearchReader();
    r->avi_build_total_list = BuildList;
    r->EXP_TestReadAviList = OpenList;
    r->EXP_TestReadDataGetField = ReadFrame;
    BOARD_UpOps()->OsdShowMessageBox = [](int, int, int, int, int, const char* text) {
      // The text is copied into a string because the caller's buffer need not outlive the call.
      S().boxes.push_back(text);
      return 0;
    };
  }
  void TearDown() override {
    DVR_ResetSmartSearchReader();
    BOARD_ResetUpOps();
  }
  // Runs a search; the times and channel words of the slots it filled.
  int Search(const tSmartSearchReq& r, int max, std::vector<std::pair<uint32_t, uint32_t>>* got) {
    std::vector<uint8_t> slots(static_cast<size_t>(max) * kSmartResultSize, 0);
    const int n = DVR_SmartSearch(&r, max, slots.data(), nullptr, 0);
    got->clear();
    for (int i = 0; i < n; ++i) {
      uint32_t t, ch;
      // Copied bytewise, since a field in the byte buffer need not be aligned for a uint32_t.
      memcpy(&t, &slots[i * kSmartResultSize + kSmartResultTime], 4);
      memcpy(&ch, &slots[i * kSmartResultSize + kSmartResultCh], 4);
      got->emplace_back(t, ch);
    }
    return n;
  }
  testutil::TempRoot root_;
};

// Cells run row by row, 12 rows of 16, so row 1, column 2 is v[18].
std::vector<int> Levels(int base) {
  std::vector<int> v(192, base);
  // Row 1, columns 0-3 carry 3, 8, 9 and 15.
  v[16] = 3, v[17] = 8, v[18] = 9, v[19] = 15;
  return v;
}

TEST_F(smart_val_search, Table) {
  uint32_t none[12] = {};
  uint32_t row1[12] = {};
  // Word 1 is row 1 and its low four bits are columns 0-3, the cells Levels sets apart from the
  // base.
  row1[1] = 0xF;
  uint32_t all[12];
  for (uint32_t& w : all) w = 0xFFFF;
  auto span = [](Form form, int n) {
    std::vector<Frame> fs;
    for (int i = 0; i < n; ++i) fs.push_back(Make(100 + i, form, Levels(0)));
    return fs;
  };
  // The percentage counts the chosen cells at or above the level. Of 3, 8, 9 and 15, three reach
  // level 8 (75%), two reach 9 (50%) and one reaches 15 (25%). An empty area finds nothing even at
  // 0%.
  struct Case {
    const char* what;
    std::vector<Frame> frames;
    const uint32_t* area;
    int level, pct, skip, max;
    // The latest hit comes first. With max 2 the search stops after 100 and 101, so later frames
    // do not push those out. The request names channel 3 and the slot carries 4.
    std::vector<std::pair<uint32_t, uint32_t>> want;  // slot 0 first
  } cases[] = {
      {"an empty area finds nothing", span(kH264Lead, 4), none, 0, 0, 0, 10, {}},
      {"level 0 matches every block, skipping", span(kH264Lead, 12), all, 0, 100, 5, 10,
       {{110, 4}, {105, 4}, {100, 4}}},
      {"three of four cells at level 8: 75%", span(kH264Lead, 1), row1, 8, 75, 0, 10, {{100, 4}}},
      {"three of four cells at level 8: not 76%", span(kH264Lead, 1), row1, 8, 76, 0, 10, {}},
      {"level 15 in one cell of four: 25%", span(kJpeg, 1), row1, 15, 25, 0, 10, {{100, 4}}},
      {"MPEG-4 after its sequence header", span(kMpeg4, 2), row1, 9, 50, 0, 10, {{101, 4}, {100, 4}}},
      {"H.264 found among its SEI messages", span(kH264Sei, 2), row1, 9, 50, 0, 10, {{101, 4}, {100, 4}}},
      {"frames never given blocks", span(kPlain, 5), all, 0, 0, 0, 10, {}},
      {"the latest of the first max in slot 0", span(kH264Lead, 5), all, 0, 0, 0, 2, {{101, 4}, {100, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    S() = Script{};
    S().frames = c.frames;
    const tSmartSearchReq r = {100, 200, 3, c.area, c.level, c.pct, c.skip};
    std::vector<std::pair<uint32_t, uint32_t>> got;
    EXPECT_EQ(Search(r, c.max, &got), static_cast<int>(c.want.size()));
    EXPECT_EQ(got, c.want);
    EXPECT_TRUE(S().list_existed);
    EXPECT_NE(ROOT_Access(S().list_path.c_str(), F_OK), 0) << "the list file is removed";
  }
}

// Disks come from other units: a block cut short by the frame's end, or
// one whose data are not hexadecimal digits, is no block; an unknown codec
// is logged and passed over.
TEST_F(smart_val_search, ForeignFramesHoldNoBlock) {
  uint32_t all[12];
  for (uint32_t& w : all) w = 0xFFFF;
  Frame cut = Make(100, kH264Lead, Levels(0));
  cut.data.resize(200);
  Frame jpeg_cut = Make(101, kJpeg, Levels(0));
  // The block starts at 2 and needs 224 bytes; 223 are left, one too few.
  jpeg_cut.data.resize(2 + 223);
  Frame not_hex = Make(102, kMpeg4, Levels(0));
  // The block starts at 5 and its cells 32 further on, so this spoils cell 7 and leaves the header
  // whole.
  not_hex.data[5 + 32 + 7] = 'G';
  Frame unknown = Make(103, kH264Lead, Levels(0));
  unknown.codec = 0xA0;
  Frame wrong_format = Make(104, kH264Lead, Levels(0));
  wrong_format.format = 4;
  for (const Frame& f : {cut, jpeg_cut, not_hex, unknown, wrong_format}) {
    SCOPED_TRACE(f.time);
    tSmartFrame sf = {f.time, f.codec, f.sub, f.format, f.data.data(), f.data.size()};
    OutputTap tap;
    EXPECT_EQ(DVR_FindSmartValBlock(&sf), -1);
    if (f.codec == 0xA0) {
      EXPECT_EQ(tap.Count("unknown prefix [0xA0]"), 1);
    }
  }
  Frame whole = Make(105, kJpeg, Levels(0));
  tSmartFrame sf = {whole.time, whole.codec, 0, 0, whole.data.data(), whole.data.size()};
  // The result is the block's offset, here just past the two-byte JPEG start marker.
  EXPECT_EQ(DVR_FindSmartValBlock(&sf), 2);
}

// The progress box every 2 s: (time - start) * 100 / (end - start), and
// 100 when the span is empty or backwards.
TEST_F(smart_val_search, ProgressBox) {
  uint32_t all[12];
  for (uint32_t& w : all) w = 0xFFFF;
  struct Case {
    uint32_t start, end;
    std::vector<std::string> boxes;
  } cases[] = {
      {100, 110, {"Building lists\n0%\n0 found!\n", "Building lists\n10%\n1 found!\n",
                  "Building lists\n20%\n2 found!\n"}},
      {100, 100, {"Building lists\n100%\n0 found!\n", "Building lists\n100%\n1 found!\n",
                  "Building lists\n100%\n2 found!\n"}},
      {150, 100, {"Building lists\n100%\n0 found!\n", "Building lists\n100%\n1 found!\n",
                  "Building lists\n100%\n2 found!\n"}},
  };
  CLK_FakeEnable({1'700'000'000, 0});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    S() = Script{};
    for (int i = 0; i < 3; ++i) S().frames.push_back(Make(c.start + i, kH264Lead, Levels(0)));
    // Just over 2 s pass per frame read, so a box is due at each frame. It appears before that
    // frame is counted: the frame at 101 shows 10% and 1 found.
    S().advance_ms = 2001;
    const tSmartSearchReq r = {c.start, c.end, 0, all, 0, 0, 0};
    std::vector<std::pair<uint32_t, uint32_t>> got;
    // ReadFrame does not look at the span's end, so three frames are found even where the end is
    // not after the start.
    EXPECT_EQ(Search(r, 10, &got), 3);
    EXPECT_EQ(S().boxes, c.boxes);
  }
  CLK_FakeDisable();
}

// Without the export module's reader the list cannot be built.
TEST_F(smart_val_search, NoReaderFindsNothing) {
  DVR_ResetSmartSearchReader();
  // The area is not empty, so the 0 found comes from the missing reader and not from the area.
  uint32_t all[12] = {0xFFFF};
  const tSmartSearchReq r = {100, 200, 0, all, 0, 0, 0};
  std::vector<std::pair<uint32_t, uint32_t>> got;
  OutputTap tap;
  EXPECT_EQ(Search(r, 4, &got), 0);
  EXPECT_EQ(tap.Count("avi_build_total_list() failed"), 1);
}

}  // namespace
