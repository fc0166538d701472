// The per-disk summary of the folder tables.
#include <gtest/gtest.h>
#include <unistd.h>

#include "store/store_disk_fixture.h"
#include "store/system_boot.h"

namespace {

// Stays below 2147483647, so it survives the conversion to the signed times of a summary row.
constexpr uint32_t kMountT = 1600000000;

// Reads the summary file straight from the disk folder, so the checks see what was written and not
// the list kept in memory.
class mount_main_db : public StoreDisks {
 protected:
  // The file is a bare array of main_db rows without a header, so a size that is no multiple of
  // the row size means a torn write. The copy is skipped for an empty file, where the vector may
  // have no storage.
  std::vector<main_db> Summary(const std::string& mp) {
    std::string b = testutil::ReadFile(Host(mp + "/MAIN_DB.db"));
    EXPECT_EQ(0u, b.size() % sizeof(main_db));
    std::vector<main_db> v(b.size() / sizeof(main_db));
    if (!v.empty()) memcpy(v.data(), b.data(), v.size() * sizeof(main_db));
    return v;
  }
  // Reduces rows to the fields under test, so a difference in another field of main_db doesn't
  // fail the comparison.
  static std::vector<std::tuple<uint32_t, uint64_t, int, int, int32_t, int32_t>> Key(const std::vector<main_db>& v) {
    std::vector<std::tuple<uint32_t, uint64_t, int, int, int32_t, int32_t>> k;
    for (const main_db& m : v)
      k.emplace_back(m.dir_no, m.start_file_no, m.files_amount, m.mount_no, m.start_time, m.final_time);
    return k;
  }
};

// A run is a stretch of used slots without a gap, and each run becomes one row in the summary of
// its own disk.
TEST_F(mount_main_db, OneRowPerRunOnEveryDiskAndTheListRebuilt) {
  const std::string a = Mount(0), b = Mount(17);
  // Folder 1 of disk 0: slots 0-1 and 3 used, 2 free -> two runs.
  for (int s : {0, 1, 3}) Record(a, STORE_FileNo(1, s), {kMountT + s});
  Table(a, 1, {{0, Slot(kMountT, kMountT)}, {1, Slot(kMountT + 1, kMountT + 1)}, {2, Slot(kMountT + 2, kMountT + 2, 0)}, {3, Slot(kMountT + 3, kMountT + 3)}});
  for (int s : {4, 5, 6}) Record(b, STORE_FileNo(2, s), {kMountT + 10 + s});
  Table(b, 2, {{4, Slot(kMountT + 14, kMountT + 14)}, {5, Slot(kMountT + 15, kMountT + 15)}, {6, Slot(kMountT + 16, kMountT + 16)}});
  testutil::WriteFile(Host(a + "/MAIN_DB.db"), "stale");

  ASSERT_EQ(0, rebuild_main_db());

  using K = std::tuple<uint32_t, uint64_t, int, int, int32_t, int32_t>;
  const int32_t t = static_cast<int32_t>(kMountT);
  // File numbers are folder x 256 + slot. Folder 1 therefore starts at 256 with two files, and the
  // free slot 2 splits off 259 as a run of one. A row's times span its first file's start to its
  // last file's end.
  EXPECT_EQ((std::vector<K>{{1, 256, 2, 0, t, t + 1}, {1, 259, 1, 0, t + 3, t + 3}}), Key(Summary(a)));
  // Folder 2, slot 4 is 2 x 256 + 4 = 516; slots 4 to 6 are adjacent, so three files share one
  // row.
  EXPECT_EQ((std::vector<K>{{2, 516, 3, 17, t + 14, t + 16}}), Key(Summary(b)));
  EXPECT_FALSE(fs::exists(Host(a + "/MAIN_DB.tmp")));
  EXPECT_EQ(3u, Nodes().size());  // the store's list is built afresh

  // A disk without recordings gets an empty summary.
  fs::remove_all(Host(b + "/INDEX"));
  ASSERT_EQ(0, rebuild_main_db());
  EXPECT_TRUE(fs::exists(Host(b + "/MAIN_DB.db")));
  EXPECT_TRUE(Summary(b).empty());
}

// Pairs the number of rename failures to inject with whether the new summary should end up in
// place.
struct RenameCase {
  int failures;
  bool replaced;
};

// With two failures the third attempt succeeds; with three the attempts are used up and the old
// file stays. The rebuild returns 0 either way, so only the files and the log show the difference.
TEST_F(mount_main_db, RenameIsTriedThreeTimes) {
  const std::string mp = Mount(0);
  Record(mp, STORE_FileNo(1, 0), {kMountT});
  Table(mp, 1, {{0, Slot(kMountT, kMountT)}});
  for (const RenameCase& c : {RenameCase{2, true}, RenameCase{3, false}}) {
    SCOPED_TRACE(c.failures);
    // An empty old summary has no rows, so one row afterwards proves the replacement and none
    // proves the old file was kept.
    testutil::WriteFile(Host(mp + "/MAIN_DB.db"), "");
    StoreFsFault f;
    f.path = mp + "/MAIN_DB.tmp";
    f.ops = kFsRename;
    f.times = c.failures;
    const int id = STORE_FsAddFault(f);
    testing::internal::CaptureStdout();
    ASSERT_EQ(0, rebuild_main_db());
    const std::string log = testing::internal::GetCapturedStdout();
    // The hit count has to be read before the faults are cleared. It equals the injected failures
    // in both cases, which shows that no fourth attempt is made.
    EXPECT_EQ(c.failures, STORE_FsFaultHits(id));
    STORE_FsClearFaults();
    EXPECT_EQ(c.replaced ? 1u : 0u, Summary(mp).size());
    // The temporary file must be gone after a failed rename too, or it would be left on the
    // recording disk.
    EXPECT_FALSE(fs::exists(Host(mp + "/MAIN_DB.tmp")));
    EXPECT_NE(std::string::npos, log.find("Function rename error(5):"));
  }
}

// A summary that can't be built in full must not replace the old one, so "old" has to survive both
// a failed listing and a link in the temporary file's place.
TEST_F(mount_main_db, DeviceErrorOrLinkLeavesTheOldSummary) {
  const std::string mp = Mount(0);
  Record(mp, STORE_FileNo(1, 0), {kMountT});
  Table(mp, 1, {{0, Slot(kMountT, kMountT)}});
  testutil::WriteFile(Host(mp + "/MAIN_DB.db"), "old");

  // The folder listing fails with EIO: the disk is marked, nothing rewritten.
  StoreFsFault f;
  f.path = mp + "/INDEX";
  f.ops = kFsList;
  STORE_FsAddFault(f);
  ASSERT_EQ(0, rebuild_main_db());
  STORE_FsClearFaults();
  EXPECT_EQ("old", testutil::ReadFile(Host(mp + "/MAIN_DB.db")));

  // A link on the disk in place of the temporary file is not followed.
  clear_all_potential_damaged_disks();
  const std::string outside = r_ + "/outside";
  testutil::WriteFile(outside, "keep");
  ASSERT_EQ(0, symlink(outside.c_str(), Host(mp + "/MAIN_DB.tmp").c_str()));
  ASSERT_EQ(0, rebuild_main_db());
  EXPECT_EQ("keep", testutil::ReadFile(outside));
  EXPECT_EQ("old", testutil::ReadFile(Host(mp + "/MAIN_DB.db")));
}

}  // namespace
