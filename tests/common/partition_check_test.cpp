/*
 * Attaches image files to loop devices, with or without an sfdisk table, and checks how the
 * partition functions classify names on them. Each test creates a TempRoot first and a LoopDisk
 * under it second, so the device is detached before the root object goes. A host without sfdisk or
 * loop devices leaves a reason in why(), and the test skips.
 */
#include "common/partition_check.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "test_util.h"

namespace {

// A disk image on a loop device, linked under the root as "/dev/<name>".
class LoopDisk {
 public:
  LoopDisk(const testutil::TempRoot& root, const std::string& name, const std::string& size,
           const std::string& table) {
    image_ = root / (name + ".img");
    if (testutil::Run({"/usr/bin/truncate", "-s", size, image_}).exit_code != 0) {
      why_ = "cannot make a " + size + " image";
      return;
    }
    // An empty table skips sfdisk, so the image stays the zeros truncate made and carries no
    // signature.
    if (!table.empty()) {
      if (access("/usr/sbin/sfdisk", X_OK) != 0) {
        why_ = "sfdisk is not installed";
        return;
      }
      std::string script = image_ + ".sfdisk";
      testutil::WriteFile(script, table);
      testutil::RunResult r =
          testutil::Run({"/bin/sh", "-c", "/usr/sbin/sfdisk -q " + image_ + " < " + script});
      if (r.exit_code != 0) {
        why_ = "sfdisk failed: " + r.err;
        return;
      }
    }
    testutil::RunResult r = testutil::Run({"/usr/sbin/losetup", "-f", "--show", image_});
    if (r.exit_code != 0 || r.out.empty()) {
      why_ = "loop devices are not available: " + r.err;
      return;
    }
    // losetup --show prints the device path and a line end; the line end must not get into the
    // link target or the detach command.
    loop_ = r.out.substr(0, r.out.find('\n'));
    std::filesystem::create_directories(root.path() + "/dev");
    std::filesystem::create_symlink(loop_, root.path() + "/dev/" + name);
  }
  ~LoopDisk() {
    // loop_ is set only after a successful attach, so a disk that failed earlier detaches nothing.
    if (!loop_.empty()) testutil::Run({"/usr/sbin/losetup", "-d", loop_});
  }
  const std::string& why() const { return why_; }

 private:
  std::string image_, loop_, why_;
};

TEST(PartitionCheck, LinuxPartitionInTheMbr) {
  testutil::TempRoot root;
  // Two 1 MB entries: the first of type c (FAT), the second of type 83 (Linux). Entries 3 and 4
  // stay empty.
  LoopDisk disk(root, "sdb", "4M", "label: dos\n,1M,c\n,1M,83\n");
  if (!disk.why().empty()) GTEST_SKIP() << disk.why();
  // -2 means the disk was found but that entry is no Linux partition; -1 means the name gives no
  // entry from 1 to 4 on an existing disk.
  struct Case {
    const char* name;
    int want;
  } cases[] = {
      {"sdb2", 0},      {"/dev/sdb2", 0}, {"sdb1", -2},  // FAT, not Linux
      {"sdb3", -2},     {"sdb4", -2},     {"sdb5", -1},  // only 1-4 are looked at
      {"sdb", -1},      {"sdx2", -1},                    // no such disk
  };
  for (const Case& c : cases) EXPECT_EQ(check_linux_partition(c.name), c.want) << c.name;

  int bitmap = -1;
  EXPECT_EQ(get_part_table_nr("/dev/sdb2", &bitmap), 1);
  // Bit n-1 stands for partition n, so partition 2 alone gives 1 << 1 = 0x2.
  EXPECT_EQ(bitmap, 0x2);
  EXPECT_EQ(get_part_table_nr("sdx", &bitmap), -1);
  // The variable still held 0x2 from the call before, so 0 shows that a failed lookup clears it.
  EXPECT_EQ(bitmap, 0);
}

TEST(PartitionCheck, NoSignatureMeansNoPartition) {
  testutil::TempRoot root;
  LoopDisk disk(root, "sdc", "1M", "");
  if (!disk.why().empty()) GTEST_SKIP() << disk.why();
  for (const char* name : {"sdc1", "sdc2"}) EXPECT_EQ(check_linux_partition(name), -2) << name;
  int bitmap = -1;
  EXPECT_EQ(get_part_table_nr("sdc", &bitmap), 0);
  EXPECT_EQ(bitmap, 0);
}

TEST(PartitionCheck, LargeDiskIsLookedUpInTheKernelList) {
  testutil::TempRoot root;
  LoopDisk disk(root, "sdd", "3T", "");
  if (!disk.why().empty()) GTEST_SKIP() << disk.why();
  // The list counts 1 KB blocks: 3 * 1024^3 = 3221225472 for 3T. The sdd33 row is there so that a
  // lookup of sdd3 by prefix would be noticed.
  testutil::WriteFile(root.path() + "/proc/partitions",
                      "major minor  #blocks  name\n\n"
                      "   8       48 3221225472 sdd\n"
                      "   8       50 1000000 sdd2\n"
                      "   8       51 1000000 sdd33\n");
  struct Case {
    const char* name;
    int want;
  } cases[] = {{"sdd2", 0}, {"/dev/sdd2", 0}, {"sdd3", -1}, {"sdd1", -1}};
  for (const Case& c : cases) EXPECT_EQ(check_linux_partition(c.name), c.want) << c.name;
}

}  // namespace
