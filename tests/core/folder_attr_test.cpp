// ctest-labels: core
// Data protection of a recording folder: the folder database's entries in
// use and the file-list node change together, and a database that is
// missing, short or a link changes neither.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "common/byte_order.h"
#include "core/folder_attr.h"
#include "store/file_list.h"
#include "store/store_records.h"
#include "store/store_state.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

class folder_attr : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = root_.path() + "/ext_000/INDEX/DIR00000007";
    fs::create_directories(dir_);
    node_.main_db.dir_no = 7;
    node_.main_db.mount_no = 0;
    node_.main_db.start_file_no = 0x700;
    node_.main_db.files_amount = 3;
    other_ = node_;
    other_.main_db.start_file_no = 0x710;  // same folder, another run
    node_.next = &other_;
    set_file_list_head(&node_);
  }
  void TearDown() override { set_file_list_head(nullptr); }
  // A database of n entries; entry 5 unused, the others in use.
  void WriteDb(size_t entries) {
    std::string bytes(entries * sizeof(local_db_struct), '\0');
    for (size_t i = 0; i < entries; ++i) {
      local_db_struct e{};
      e.start_time = static_cast<uint32_t>(1000 + i);
      e.flags = i == 5 ? 0x10u : kLocalDbUsed;
      memcpy(&bytes[i * sizeof e], &e, sizeof e);
    }
    testutil::WriteFile(Db(), bytes);
  }
  local_db_struct Entry(size_t i) {
    const std::string bytes = testutil::ReadFile(Db());
    local_db_struct e{};
    memcpy(&e, bytes.data() + i * sizeof e, sizeof e);
    return e;
  }
  std::string Db() const { return dir_ + "/LOCAL_DB.db"; }
  testutil::TempRoot root_{false};
  std::string dir_;
  file_db_node node_{}, other_{};
};

TEST_F(folder_attr, ProtectAndReleaseTogether) {
  WriteDb(256);
  EXPECT_EQ(DVR_UpdateFolderAttr(1, &node_.main_db), 0);
  EXPECT_EQ(static_cast<uint32_t>(Entry(0).flags), kLocalDbUsed | kLocalDbReadOnly);
  EXPECT_EQ(static_cast<uint32_t>(Entry(255).flags), kLocalDbUsed | kLocalDbReadOnly);
  EXPECT_EQ(static_cast<uint32_t>(Entry(5).flags), 0x10u) << "an entry not in use stays as it is";
  EXPECT_EQ(static_cast<uint32_t>(Entry(3).start_time), 1003u);
  EXPECT_EQ(node_.flags & kNodeLocked, kNodeLocked);
  EXPECT_EQ(other_.flags & kNodeLocked, 0u) << "only the node of that run";
  EXPECT_EQ(DVR_UpdateFolderAttr(0, &node_.main_db), 0);
  EXPECT_EQ(static_cast<uint32_t>(Entry(0).flags), kLocalDbUsed);
  EXPECT_EQ(node_.flags & kNodeLocked, 0u);
}

TEST_F(folder_attr, UnsafeDatabasesChangeNothing) {
  // Missing.
  EXPECT_EQ(DVR_UpdateFolderAttr(1, &node_.main_db), -1);
  EXPECT_EQ(node_.flags, 0u);
  // Shorter than its 256 entries: a write through the mapping would fault.
  WriteDb(100);
  EXPECT_EQ(DVR_UpdateFolderAttr(1, &node_.main_db), -1);
  EXPECT_EQ(static_cast<uint32_t>(Entry(0).flags), kLocalDbUsed);
  EXPECT_EQ(node_.flags, 0u);
  // A link to a file elsewhere.
  testutil::TempDir outside;
  const std::string target = outside.path() + "/db";
  fs::rename(Db(), target);
  testutil::WriteFile(target, std::string(3072, '\x01'));
  fs::create_symlink(target, Db());
  EXPECT_EQ(DVR_UpdateFolderAttr(1, &node_.main_db), -1);
  EXPECT_EQ(testutil::ReadFile(target), std::string(3072, '\x01'));
  EXPECT_EQ(node_.flags, 0u);
}

}  // namespace
