// ctest-labels: writer
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "store/record_cache.h"
#include "store_fixture.h"

using namespace storetest;

namespace {

RecCacheRequest Move(const char* target, const char* source) {
  RecCacheRequest r{};
  snprintf(r.target, sizeof r.target, "%s", target);
  snprintf(r.source, sizeof r.source, "%s", source);
  return r;
}

// No worker is started here, so nothing drains the queue: it takes kRecCacheSlots - 1 requests and
// refuses the next.
TEST(record_cache, QueueRefusesTheSixteenthRequest) {
  RecCache q;
  const RecCacheRequest r = Move("/tmp/a", "/tmp/b");
  for (int i = 0; i < kRecCacheSlots - 1; ++i) EXPECT_EQ(RecCache_AddQueue(&q, &r), 0) << i;
  EXPECT_EQ(RecCache_AddQueue(&q, &r), -1);
  EXPECT_EQ(RecCache_AddQueue(&q, nullptr), -1);
}

TEST(record_cache, WorkerMovesAFileAndStops) {
  StoreRoot root({0});
  testutil::WriteFile(root.Path("/ext_000/src.dvr"), "frames");
  RecCache q;
  ASSERT_EQ(RecCache_Create(&q), 0);
  const RecCacheRequest r = Move("/ext_000/dst.dvr", "/ext_000/src.dvr");
  ASSERT_EQ(RecCache_AddQueue(&q, &r), 0);
  // The move runs in the background. Waiting for the source to vanish before the destroy keeps the
  // result independent of what a destroy does with a request still queued.
  EXPECT_TRUE(testutil::WaitUntil([&] { return FileSize(root.Path("/ext_000/src.dvr")) < 0; }));
  EXPECT_EQ(RecCache_Destroy(&q), 0);
  EXPECT_EQ(testutil::ReadFile(root.Path("/ext_000/dst.dvr")), "frames");
}

TEST(record_cache, ScanTotalsEventImagesAndMarkedNormalFiles) {
  StoreRoot root({0, 1});
  auto put = [&](const std::string& board, size_t n) {
    // Makes the two folder levels above the file, outer one first, since a mkdir creates just one
    // level; failure on an existing folder is ignored.
    const std::string dir = board.substr(0, board.rfind('/'));
    ROOT_Mkdir(dir.substr(0, dir.rfind('/')).c_str(), 0755);
    ROOT_Mkdir(dir.c_str(), 0755);
    testutil::WriteFile(root.Path(board), std::string(n, 'x'));
  };
  // Events: an image counts only with its index file.
  put("/ext_000/PRE_INDEX/DIR00000000/IDX0000000001.idx", 256);
  put("/ext_000/PRE_IMAGE/DIR00000000/IMG0000000001.dvr", 1000);
  put("/ext_001/PRE_IMAGE/DIR00000000/IMG0000000002.dvr", 2000);
  // Normal files: slot 1 carries an event flag, slot 2 only "used".
  ROOT_Mkdir("/ext_001/INDEX", 0755);
  ROOT_Mkdir("/ext_001/INDEX/DIR00000000", 0755);
  local_db_struct table[256] = {};
  table[1].flags = 0x3;
  table[2].flags = 0x1;
  testutil::WriteFile(root.Path("/ext_001/INDEX/DIR00000000/LOCAL_DB.db"),
                      std::string(reinterpret_cast<const char*>(table), sizeof table));
  put("/ext_001/INDEX/DIR00000000/IDX0000000001.idx", 512);
  put("/ext_001/IMAGE/DIR00000000/IMG0000000001.dvr", 4000);
  put("/ext_001/INDEX/DIR00000000/IDX0000000002.idx", 256);
  put("/ext_001/IMAGE/DIR00000000/IMG0000000002.dvr", 8000);

  uint64_t ev = 0, normal = 0;
  ASSERT_EQ(record_scan_store_size(&ev, &normal), 0);
  // Only the 1000 image bytes of event file 1 count, not its 256 index bytes.
  EXPECT_EQ(ev, 1000u);
  // For normal files the index counts too: 512 + 4000 = 4512. File 2, with 256 + 8000 bytes, lacks
  // the event flag and is left out.
  EXPECT_EQ(normal, 4512u);
  EXPECT_EQ(record_scan_store_size(nullptr, &normal), -1);
  // Suspending is process-wide, so without the resume later scans in the same process would fail
  // too.
  record_scan_suspend();
  EXPECT_EQ(record_scan_store_size(&ev, &normal), -1);
  record_scan_resume();
}

}  // namespace
