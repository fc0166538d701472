// The web file list and the web playback slot table.
#include "store/web_file_list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "store/store_disk_fixture.h"
#include "store/web_slots.h"

namespace {

// Folder d is stamped kWebListT + d, so a higher folder number also means a later time.
constexpr uint32_t kWebListT = 1600000000;

class web_list : public StoreDisks {
 protected:
  // The base SetUp goes first because r_ is used below. The slot table outlives a single test, and
  // one test here ends with all slots taken, so it is set up anew each time.
  void SetUp() override {
    StoreDisks::SetUp();
    pb_web_obj_init();
    fs::create_directories(r_ + "/WEB");
  }
  // Folder d with `files` consecutive files from slot 0.
  void Folder(const std::string& mp, int32_t d, int files) {
    std::map<unsigned, local_db_struct> slots;
    for (int i = 0; i < files; ++i) {
      Record(mp, STORE_FileNo(d, i), {kWebListT + d});
      slots[i] = Slot(kWebListT + d, kWebListT + d);
    }
    Table(mp, d, slots);
  }
  // Reads a list file back as an array of main_db. A size that is no multiple of the row fails the
  // test, but the whole rows before the cut tail are still returned.
  std::vector<main_db> Rows(const std::string& host) {
    std::string b = testutil::ReadFile(host);
    EXPECT_EQ(0u, b.size() % sizeof(main_db));
    std::vector<main_db> v(b.size() / sizeof(main_db));
    memcpy(v.data(), b.data(), v.size() * sizeof(main_db));
    return v;
  }
};

TEST_F(web_list, ScanListsEveryFileTheTablesHold) {
  const std::string mp = Mount(0);
  Folder(mp, 1, 2);
  Folder(mp, 2, 3);
  Folder(mp, 3, 1);  // the newest, still being written, is listed too
  ASSERT_EQ(0, pb_web_scan_filelist());
  auto rows = Rows(r_ + WEB_FILELIST_PATH);
  ASSERT_EQ(3u, rows.size());
  EXPECT_EQ(2, rows[0].files_amount);
  EXPECT_EQ(3, rows[1].files_amount);
  // A folder's first file number is its own number times 256: folder 2 starts at 512, folder 3 at
  // 768.
  EXPECT_EQ(512u, rows[1].start_file_no);
  EXPECT_EQ(1, rows[2].files_amount);
  EXPECT_EQ(768u, rows[2].start_file_no);

  // The start-up snapshot writes the store's list as it is.
  ASSERT_EQ(0, playback_build_list());
  ASSERT_EQ(0, pb_web_build_list());
  rows = Rows(r_ + WEB_FILELIST_PATH);
  ASSERT_EQ(3u, rows.size());
  EXPECT_EQ(1, rows[2].files_amount);
}

TEST_F(web_list, NoDiskLeavesTheFileAsItWas) {
  testutil::WriteFile(r_ + WEB_FILELIST_PATH, "old");
  EXPECT_EQ(-1, pb_web_scan_filelist());
  EXPECT_EQ("old", testutil::ReadFile(r_ + WEB_FILELIST_PATH));
}

TEST_F(web_list, FailedRowIsCutAndLaterRowsFollow) {
  const std::string mp = Mount(0);
  for (int d = 1; d <= 4; ++d) Folder(mp, d, 2);
  // skip = 1 lets the row of folder 1 through, the next write stops after 10 bytes, and times = 1
  // lets later ones succeed. Those 10 bytes must be taken back, or Rows would find a size that is
  // no multiple of the row.
  STORE_FsAddFault({.path = std::string(WEB_FILELIST_PATH) + ".new", .ops = kFsWrite,
                    .kind = StoreFsFaultKind::kShort, .bytes = 10, .skip = 1, .times = 1});
  ASSERT_EQ(0, pb_web_scan_filelist());
  auto rows = Rows(r_ + WEB_FILELIST_PATH);
  ASSERT_EQ(3u, rows.size());
  EXPECT_EQ(1u, rows[0].dir_no);
  EXPECT_EQ(3u, rows[1].dir_no);
  EXPECT_EQ(4u, rows[2].dir_no);
}

TEST_F(web_list, AllSlotsTakenFailsBeforeScanning) {
  Mount(0);
  for (int h = 0; h < kWebSlots; ++h) ASSERT_EQ(h, pb_web_alloc());
  int handle = 0;
  EXPECT_EQ(-1, pb_web_filelist_init(&handle));
  EXPECT_FALSE(fs::exists(r_ + WEB_FILELIST_PATH));
  // Slot 3 is now the only free one, so both the handle and the suffix of the copy's name are
  // known.
  ASSERT_EQ(0, pb_web_free(3));
  EXPECT_EQ(0, pb_web_filelist_init(&handle));
  EXPECT_EQ(3, handle);
  EXPECT_TRUE(fs::exists(r_ + "/WEB/FILELIST_03"));
}

// Sixteen slots prepared while folders are added: every copy is whole rows
// of one snapshot (folders 1..k in order, each complete).
TEST_F(web_list, ConcurrentSlotsCopyWholeSnapshots) {
  const std::string mp = Mount(0);
  // Folder 1 is there before any thread starts, so even the earliest scan has a row to write.
  Folder(mp, 1, 3);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int d = 2; d < 200 && !stop; ++d) Folder(mp, d, 3);
  });
  std::vector<std::thread> slots;
  std::vector<int> handles(kWebSlots, -1), results(kWebSlots, -9);
  // i is captured by value, since the loop moves on while the threads run.
  for (int i = 0; i < kWebSlots; ++i)
    slots.emplace_back([&, i] { results[i] = pb_web_filelist_init(&handles[i]); });
  for (auto& t : slots) t.join();
  stop = true;
  writer.join();
  std::set<int> seen;
  for (int i = 0; i < kWebSlots; ++i) {
    ASSERT_EQ(0, results[i]);
    ASSERT_TRUE(seen.insert(handles[i]).second);
    char copy[64];
    snprintf(copy, sizeof(copy), "%s%s_%02d", r_.c_str(), WEB_FILELIST_PATH, handles[i]);
    auto rows = Rows(copy);
    ASSERT_FALSE(rows.empty());
    for (size_t k = 0; k < rows.size(); ++k) {
      EXPECT_EQ(k + 1, rows[k].dir_no);
      EXPECT_EQ(3, rows[k].files_amount);
    }
  }
}

}  // namespace
