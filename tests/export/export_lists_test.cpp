// The export lists over small stores laid out as the record writers leave
// them: runs of files per disk in file-number order, the folder pruning,
// and the event list's records beside their table entries.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "export/avi_build.h"
#include "export/export_job.h"
#include "store/store_builder.h"
#include "store/store_fixture.h"

namespace {

std::vector<avi_list> ReadList(const char* board) {
  const std::string b = testutil::ReadFile(ROOT_Path(board));
  std::vector<avi_list> v(b.size() / sizeof(avi_list));
  if (!v.empty()) memcpy(v.data(), b.data(), v.size() * sizeof(avi_list));
  return v;
}

bool Same(const avi_list& a, uint64_t no, uint16_t n, uint16_t disk) {
  return a.start_no == no && a.files_amount == n && a.disk == disk && a.valid == 1;
}

class export_lists : public ::testing::Test {
 protected:
  storetest::StoreRoot root_{{0, 1}};
  storetest::Store store_;
  // A file of four frames from t.
  void File(int disk, uint64_t no, int32_t t) { store_.AddFile(disk, no, storetest::Frames(t, 4)); }
};

TEST_F(export_lists, RunsPerDiskMergedInFileNumberOrder) {
  File(0, 300, 1000);
  File(0, 301, 1010);
  File(0, 302, 1020);
  File(0, 305, 1050);
  File(1, 290, 990);
  File(1, 310, 1100);
  ASSERT_EQ(avi_build_total_list(900, 2000, "/tmp/n.lst"), 0);
  const std::vector<avi_list> l = ReadList("/tmp/n.lst");
  ASSERT_EQ(l.size(), 4u);
  EXPECT_TRUE(Same(l[0], 290, 1, 1));
  EXPECT_TRUE(Same(l[1], 300, 3, 0));
  EXPECT_TRUE(Same(l[2], 305, 1, 0));
  EXPECT_TRUE(Same(l[3], 310, 1, 1));
}

TEST_F(export_lists, SpansPickTheOverlappingFiles) {
  File(0, 300, 1000);  // 1000-1003
  File(0, 301, 1010);
  File(0, 302, 1020);
  struct Case {
    int32_t s, e;
    std::vector<uint64_t> starts;
    std::vector<uint16_t> counts;
  } cases[] = {
      {1011, 1012, {301}, {1}},          // inside one file
      {1002, 1011, {300}, {2}},          // crosses two
      {1004, 1009, {}, {}},              // between files
      {2000, 3000, {}, {}},              // after everything
      {1022, 1030, {302}, {1}},          // starts inside the last
      {990, 1000, {300}, {1}},           // ends at a file's first record
      {1023, 1040, {302}, {1}},          // starts at a file's last record
  };
  for (const Case& c : cases) {
    ASSERT_EQ(avi_build_total_list(c.s, c.e, "/tmp/n.lst"), 0);
    const std::vector<avi_list> l = ReadList("/tmp/n.lst");
    ASSERT_EQ(l.size(), c.starts.size()) << c.s << ".." << c.e;
    for (size_t i = 0; i < l.size(); ++i) EXPECT_TRUE(Same(l[i], c.starts[i], c.counts[i], 0)) << c.s;
  }
}

TEST_F(export_lists, AFolderStartingAfterTheSpanEndsTheDisk) {
  File(0, 256, 1000);  // folder 1
  File(0, 512, 5000);  // folder 2 starts after the span
  File(0, 768, 1001);  // folder 3: inside the span, but never looked at
  File(1, 770, 1002);  // another disk goes on
  ASSERT_EQ(avi_build_total_list(900, 2000, "/tmp/n.lst"), 0);
  const std::vector<avi_list> l = ReadList("/tmp/n.lst");
  ASSERT_EQ(l.size(), 2u);
  EXPECT_TRUE(Same(l[0], 256, 1, 0));
  EXPECT_TRUE(Same(l[1], 770, 1, 1));
}

TEST_F(export_lists, ForeignAndDamagedFilesAreLeftOut) {
  File(0, 300, 1000);
  // A file named outside its folder's numbers, and an empty index file.
  storetest::MakeDirs("/ext_000/INDEX/DIR00000001");
  testutil::WriteFile(ROOT_ResolveForWrite("/ext_000/INDEX/DIR00000001/IDX0000000999.idx"), std::string(256, 'x'));
  testutil::WriteFile(ROOT_ResolveForWrite("/ext_000/INDEX/DIR00000001/IDX0000000301.idx"), "");
  ASSERT_EQ(avi_build_total_list(0, 0x7fffffff, "/tmp/n.lst"), 0);
  const std::vector<avi_list> l = ReadList("/tmp/n.lst");
  ASSERT_EQ(l.size(), 1u);
  EXPECT_TRUE(Same(l[0], 300, 1, 0));
  EXPECT_EQ(avi_build_total_list(0, 1, "/no/such/folder/n.lst"), -1);
}

TEST_F(export_lists, EventListHoldsEachRowWithItsTableEntry) {
  // 1025 selected rows over five folders' tables: only 1024 are listed.
  constexpr int kRows = 1025;
  std::vector<ent_list_row> rows(kRows);
  std::vector<uint32_t> sel(kRows, 1);
  for (int i = 0; i < kRows; ++i) {
    const uint64_t no = 256 + static_cast<uint64_t>(i);
    ent_local_db_struct e{};
    e.event_time = static_cast<uint32_t>(5000 + i);
    e.start_normal_no = 7 + static_cast<uint64_t>(i);
    e.end_normal_no = 9 + static_cast<uint64_t>(i);
    e.pre_alarm_word = static_cast<uint16_t>(i % 3 ? 0 : kPreAlarmInNormal | 5);
    e.event_no = no;
    if (i < 300 || i == kRows - 1) store_.AddEvent(i % 2, no, {}, e);  // a table per folder is enough
    rows[i] = {5000 + i, 1, static_cast<uint32_t>(i % 4), static_cast<uint16_t>(i % 2), 0, no};
  }
  sel[3] = 0;  // not chosen
  ASSERT_EQ(avi_build_event_list(rows.data(), sel.data(), kRows, "/tmp/e.lst"), 0);
  const std::string b = testutil::ReadFile(ROOT_Path("/tmp/e.lst"));
  ASSERT_EQ(b.size() % sizeof(avi_event_rec), 0u);
  // Rows 300.. have no table entry of their own on disk: passed over.
  ASSERT_EQ(b.size() / sizeof(avi_event_rec), 299u);
  for (size_t k = 0; k < b.size() / sizeof(avi_event_rec); ++k) {
    avi_event_rec r;
    memcpy(&r, b.data() + k * sizeof r, sizeof r);
    const int i = static_cast<int>(k < 3 ? k : k + 1);
    EXPECT_EQ(memcmp(&r.row, &rows[i], sizeof r.row), 0) << i;
    char mp[16], table[128];
    snprintf(mp, sizeof mp, STORE_MOUNT_POINT_FMT, r.row.mount_no);
    STORE_TablePath(table, sizeof table, mp, true, STORE_DirNo(r.row.event_no));
    const std::string t = testutil::ReadFile(ROOT_Path(table));
    const size_t at = STORE_EntLocalDbOffset(STORE_Slot(r.row.event_no));
    ASSERT_GE(t.size(), at + 56);
    EXPECT_EQ(memcmp(&r.entry, t.data() + at, 56), 0) << i;
  }
  // The 1025th row has a table entry, yet lies past the first 1024.
  EXPECT_EQ(b.find(std::string(reinterpret_cast<const char*>(&rows[kRows - 1]), sizeof(ent_list_row))),
            std::string::npos);
  EXPECT_EQ(avi_build_event_list(nullptr, sel.data(), 1, "/tmp/e.lst"), -1);
}

TEST_F(export_lists, IndexTimesAreTheFirstAndLastWholeRecords) {
  File(0, 300, 1000);
  int32_t s = 0, f = 0;
  ASSERT_EQ(avi_build_get_idx_time("/ext_000/INDEX/DIR00000001/IDX0000000300.idx", &s, &f), 0);
  EXPECT_EQ(s, 1000);
  EXPECT_EQ(f, 1003);
  // A torn last record does not count.
  const std::string p = ROOT_Path("/ext_000/INDEX/DIR00000001/IDX0000000300.idx");
  testutil::WriteFile(p, testutil::ReadFile(p) + std::string(100, '\xff'));
  ASSERT_EQ(avi_build_get_idx_time("/ext_000/INDEX/DIR00000001/IDX0000000300.idx", &s, &f), 0);
  EXPECT_EQ(f, 1003);
  EXPECT_EQ(avi_build_get_idx_time("/ext_000/none.idx", &s, &f), -1);
  EXPECT_EQ(avi_build_get_idx_time(nullptr, &s, &f), -1);
}

TEST_F(export_lists, QuerySlotsWalkTheFileListByTime) {
  File(0, 300, 1000);
  File(0, 301, 1010);
  File(0, 600, 2000);  // another folder, another node
  store_.BuildList();
  std::vector<main_db> rows(kAviQueryRows);
  std::vector<uint8_t> blocks(kAviQueryRows * kAviQueryBlock);
  auto* b = reinterpret_cast<uint8_t(*)[kAviQueryBlock]>(blocks.data());
  ASSERT_EQ(avi_build_query_reset(3), 0);
  // Times in either order: the first folder's node only.
  ASSERT_EQ(avi_build_query(3, 1500, 900, rows.data(), b), 1);
  EXPECT_EQ(rows[0].start_file_no, 300u);
  EXPECT_EQ(rows[0].files_amount, 2);
  const std::string db = testutil::ReadFile(ROOT_Path("/ext_000/INDEX/DIR00000001/LOCAL_DB.db"));
  EXPECT_EQ(memcmp(b[0], db.data(), 256), 0);
  EXPECT_EQ(b[0][256], 0);
  // The cursor moved on: the rest from there.
  ASSERT_EQ(avi_build_query(3, 0, 5000, rows.data(), b), 1);
  EXPECT_EQ(rows[0].start_file_no, 600u);
  ASSERT_EQ(avi_build_query_reset(3), 0);
  ASSERT_EQ(avi_build_query_stop(3), 0);
  EXPECT_EQ(avi_build_query(3, 0, 5000, rows.data(), b), 0);
  EXPECT_EQ(avi_build_query(16, 0, 1, rows.data(), b), -1);
  char idx[128], img[128];
  ASSERT_EQ(avi_build_file_names(2, 300, idx, img, sizeof idx), 0);
  EXPECT_STREQ(idx, "/ext_002/INDEX/DIR00000001/IDX0000000300.idx");
  EXPECT_STREQ(img, "/ext_002/IMAGE/DIR00000001/IMG0000000300.dvr");
  EXPECT_EQ(avi_build_file_names(32, 300, idx, img, sizeof idx), -1);
}

// A list file is made under the root, whatever folder the program runs in,
// and its name fits the request's field.
TEST_F(export_lists, ListFilesAreMadeUnderTheRoot) {
  testutil::TempDir cwd;
  const std::string was = std::filesystem::current_path();
  std::filesystem::current_path(cwd.path());
  tExpInfo info{};
  int32_t fd = 0;
  EXP_MakeListFile(info.NormalList, sizeof info.NormalList, "NORMAL_XXXXXX", &fd);
  std::filesystem::current_path(was);
  EXPECT_EQ(fd, -1);
  ASSERT_EQ(std::string(info.NormalList).rfind("/NORMAL_", 0), 0u) << info.NormalList;
  EXPECT_EQ(strlen(info.NormalList), 14u);
  EXPECT_TRUE(std::filesystem::exists(ROOT_Path(info.NormalList)));
  EXPECT_TRUE(std::filesystem::is_empty(cwd.path()));
  avi_build_remove_list(info.NormalList);
  EXPECT_FALSE(std::filesystem::exists(ROOT_Path(info.NormalList)));
}

}  // namespace
