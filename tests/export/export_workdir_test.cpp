// The export work partition on stand-in disks: partition 2 of a store disk
// of at least 4.5 GiB, never a disk outside the store nor the export's own
// target, and the work folder's space checks.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "export/avi_build.h"
#include "sim/board.h"
#include "sim/board_mounts.h"
#include "store/mount_table.h"
#include "store/store_fixture.h"

namespace {

// Partition 2 of a three-partition disk of this size is exactly 4.5 GiB.
constexpr const char* kExactDisk = "14496563200";
constexpr const char* kSectorLess = "14496561664";

class export_workdir : public ::testing::Test {
 protected:
  void Disk(const char* dev, const char* size, const char* bus = "ata") {
    SIM_DiskDetach(dev);
    ASSERT_EQ(SIM_DiskAttach({{"dev", dev}, {"parts", "3"}, {"size", size}, {"bus", bus}}), 0);
  }
  void MountedOn(const char* line) {
    const std::string mounts = ROOT_ResolveForWrite("/proc/mounts");
    testutil::WriteFile(mounts, testutil::ReadFile(mounts) + line);
  }
  storetest::StoreRoot root_{{0}};  // sda1 on "/ext_000"
};

TEST_F(export_workdir, PartitionTwoOfAStoreDisk) {
  struct Case {
    const char* name;
    const char* sda;
    const char* sdb;  // a USB disk outside the store, or none
    const char* target;
    int rc;
    const char* dev;
  } cases[] = {
      {"exact", kExactDisk, nullptr, nullptr, 0, "/dev/sda2"},
      {"a sector less", kSectorLess, nullptr, nullptr, -135, ""},
      {"not the store's", kSectorLess, "64G", nullptr, -135, ""},
      {"the target's", kExactDisk, nullptr, "/dev/sda", -135, ""},
      {"the target's partition", kExactDisk, nullptr, "/dev/sda1", -135, ""},
  };
  for (const Case& c : cases) {
    Disk("sda", c.sda);
    SIM_DiskDetach("sdb");
    if (c.sdb) Disk("sdb", c.sdb, "usb");
    char dev[16] = "";
    EXPECT_EQ(avi_build_check_exp_partition(dev, 'a', c.target), c.rc) << c.name;
    EXPECT_STREQ(dev, c.dev) << c.name;
  }
  EXPECT_EQ(avi_build_check_exp_partition(nullptr, 'a'), -1);
}

TEST_F(export_workdir, TheWorkFolderNeedsRoomAndFigures) {
  Disk("sda", kExactDisk);
  MountedOn("/dev/sda2 /export ext2 rw 0 0\n");
  ROOT_Mkdir("/export", 0755);
  char out[256] = "";
  SIM_SetMountFigures("/export", 4ull << 30, 200ull << 20, 0);
  EXPECT_EQ(avi_build_set_tmp_dir(out, 50ull << 20, 'a'), 0);
  EXPECT_STREQ(out, "/export");
  EXPECT_EQ(avi_build_set_tmp_dir(out, 100ull << 20, 'a'), -1);  // 100 MiB more than the estimate
  SIM_SetMountFigures("/export", 0, 0, 0);
  ROOT_Rmdir("/export");
  // Mounted on a folder that statfs cannot read: not known to fit.
  testutil::WriteFile(ROOT_ResolveForWrite("/proc/mounts"), "/dev/sda1 /ext_000 ext3 rw 0 0\n"
                                                             "/dev/sda2 /gone ext2 rw 0 0\n");
  EXPECT_EQ(avi_build_set_tmp_dir(out, 0, 'a'), -1);
}

// Little-endian word of a file at off.
uint32_t Le32At(const std::string& path, uint64_t off) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(off));
  uint8_t b[4] = {};
  in.read(reinterpret_cast<char*>(b), 4);
  return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
}

TEST_F(export_workdir, AnUnmountedWorkPartitionIsFormattedWithSwapBeside) {
  // A whole-disk image: 100 MiB, 4.5 GiB and 64 MiB partitions.
  ROOT_Mkdir("/board/disks", 0755);
  const std::string img = ROOT_ResolveForWrite("/board/disks/sda.img");
  const uint64_t p2 = 2048 + 204800, p3 = p2 + 9437184, sectors = p3 + 131072 + 2048;
  {
    std::ofstream(img).close();
    ASSERT_EQ(truncate(img.c_str(), static_cast<off_t>(sectors * 512)), 0);
  }
  const testutil::RunResult r = testutil::Run(
      {"/usr/bin/env", "sh", "-c", "printf 'start=2048,size=204800\\nsize=9437184\\nsize=131072\\n' | /usr/sbin/sfdisk -q " + img});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  SIM_DiskDetach("sda");
  ASSERT_EQ(SIM_DiskAttach({{"dev", "sda"}, {"kind", "whole"}, {"image", "/board/disks/sda.img"},
                            {"size", std::to_string(sectors * 512)}}),
            0);
  SIM_JournalForget();
  char out[256] = "";
  // The stand-in board loop-mounts image and folder disks only, not a
  // partition of a whole-disk image: the mount itself is not looked at.
  avi_build_set_tmp_dir(out, 0, 'a');
  // ext2 without reserved blocks on partition 2, swap on partition 3.
  EXPECT_EQ(Le32At(img, p2 * 512 + 1024 + 56) & 0xFFFF, 0xEF53u);
  EXPECT_EQ(Le32At(img, p2 * 512 + 1024 + 8), 0u);
  std::ifstream in(img, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(p3 * 512 + 4096 - 10));
  std::string sig(10, '\0');
  in.read(sig.data(), 10);
  EXPECT_EQ(sig, "SWAPSPACE2");
  bool swapon = false;
  for (const std::string& l : SIM_JournalLines()) swapon |= l.find("swapon") != std::string::npos;
  EXPECT_TRUE(swapon);
}

TEST_F(export_workdir, NothingMounted) {
  testutil::WriteFile(ROOT_ResolveForWrite("/proc/mounts"), "");
  get_hd_mt_list(nullptr, nullptr, nullptr);
  char out[256];
  EXPECT_EQ(avi_build_set_tmp_dir(out, 0, 'a'), -134);
}

}  // namespace
