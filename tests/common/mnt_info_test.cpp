#include "common/mnt_info.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <string>

#include "mountns_util.h"
#include "sim/board.h"
#include "test_util.h"

namespace {

const std::string kLongNfs = "192.168.1.20:/" + std::string(300, 'n');

void WriteMounts(const testutil::TempRoot& root) {
  testutil::WriteFile(root / "proc/mounts",
                      "rootfs / rootfs rw 0 0\n"
                      "/dev/sda1 /ext_016 ext3 rw,noatime,data=ordered 0 0\n"
                      "/dev/hda1 /ext_000 ext3 rw,noatime 0 0\n"
                      "/dev/sdb1 /mnt/usb vfat rw 0 0\n" +
                          kLongNfs + " /ext_004 nfs rw,vers=3 0 0\n" +
                          "/dev/sde1 /mnt/usb\\040key\\134x vfat rw 0 0\n");
}

TEST(MntInfo, BothWaysAndNotFound) {
  testutil::TempRoot root;
  WriteMounts(root);
  struct Case {
    const char* name;
    int want;
    std::string other;
    const char* type;
  } cases[] = {
      {"/ext_000", 0, "/dev/hda1", "ext3"},
      {"/dev/sda1", 0, "/ext_016", "ext3"},
      {"/ext_004", 0, kLongNfs.substr(0, kMntTextMax - 1), "nfs"},  // cut, not overflowed
      {"/ext_009", -1, "NOT FOUND", " "},
      {"ext_000", -1, "NOT FOUND", " "},
      {"/dev/sde1", 0, "/mnt/usb key\\x", "vfat"},  // the table's escapes decoded
      {"/mnt/usb key\\x", 0, "/dev/sde1", "vfat"},
  };
  for (const Case& c : cases) {
    char other[kMntTextMax + 8];
    char type[kMntTypeMax + 8];
    memset(other, 'Z', sizeof(other));
    memset(type, 'Z', sizeof(type));
    EXPECT_EQ(get_mnt_info(c.name, other, type), c.want) << c.name;
    EXPECT_EQ(other, c.other) << c.name;
    EXPECT_STREQ(type, c.type) << c.name;
    EXPECT_EQ(other[kMntTextMax], 'Z') << c.name;
  }
  char other[kMntTextMax], type[kMntTypeMax];
  EXPECT_EQ(get_mnt_info("/ext_000", nullptr, type), -1);
  EXPECT_EQ(get_mnt_info("/ext_000", other, nullptr), -1);
}

TEST(MntInfo, MountPointOfDevice) {
  testutil::TempRoot root;
  WriteMounts(root);
  struct Case {
    const char* device;
    int want;
    const char* mp;
  } cases[] = {
      {"/dev/hda1", 0, "/ext_000"},
      {"/dev/sdb1", 0, "/mnt/usb"},
      {"/ext_016", -1, ""},  // a mount point, not a device
      {"/dev/sdc1", -1, ""},
  };
  for (const Case& c : cases) {
    char mp[kMntTextMax] = "";
    EXPECT_EQ(get_mount_point_of_device(c.device, mp), c.want) << c.device;
    EXPECT_STREQ(mp, c.mp) << c.device;
  }
}

TEST(MntInfo, MountDeviceOptionsAndTypeOrder) {
  testutil::TempRoot root;
  std::filesystem::create_directories(root / "board/disks/cd0");
  std::filesystem::create_directories(root / "ext_003");
  auto mounts_since = [](size_t from) {
    std::vector<std::string> out;
    std::vector<std::string> lines = SIM_JournalLines();
    for (size_t i = from; i < lines.size(); ++i)
      if (lines[i].find("mount ") != std::string::npos) out.push_back(lines[i]);
    return out;
  };
  size_t before = SIM_JournalLines().size();
  EXPECT_EQ(mount_device("/board/disks/cd0", "/ext_003", "iso9660"), 0);
  std::vector<std::string> lines = mounts_since(before);
  ASSERT_EQ(lines.size(), 1u);
  char want[64];
  // Removable media: nothing on them runs, is a device, grants setuid or is followed.
  const unsigned long guard = MS_NOSUID | MS_NODEV | MS_NOEXEC | MS_NOSYMFOLLOW;
  snprintf(want, sizeof(want), "iso9660 0x%lx", static_cast<unsigned long>(MS_NOATIME | MS_RDONLY | guard));
  EXPECT_NE(lines[0].find(want), std::string::npos) << lines[0];

  before = SIM_JournalLines().size();
  EXPECT_EQ(mount_device("/board/disks/none", "/ext_005", nullptr), -1);
  lines = mounts_since(before);
  const char* order[] = {"vfat", "ext3", "ext2", "iso9660", "ntfs"};
  ASSERT_EQ(lines.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    unsigned long flags = MS_NOATIME | guard | (i >= 3 ? MS_RDONLY : 0);
    snprintf(want, sizeof(want), " %s 0x%lx", order[i], flags);
    EXPECT_NE(lines[i].find(want), std::string::npos) << lines[i];
  }
}

std::string LinkOf(int fd) {
  char target[PATH_MAX + 1];
  ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, PATH_MAX);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
}

// A number retired under its owner must read the end and stay taken, so
// nothing opened later lands on it; the file itself is let go.
TEST(MntInfo, CloseExtFdsRetiresDescriptorsOnTheDisks) {
  std::string why = testutil::EnterTestMountNs();
  if (!why.empty()) GTEST_SKIP() << why;
  testutil::TempRoot root;
  std::string dir = root / "ext_000";
  auto m = testutil::TestMount::Tmpfs(dir, "size=1m");
  if (!m.why().empty()) GTEST_SKIP() << m.why();

  int on_disk = open((dir + "/x").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(on_disk, 0);
  ASSERT_EQ(write(on_disk, "abc", 3), 3);
  ASSERT_EQ(lseek(on_disk, 0, SEEK_SET), 0);
  testutil::WriteFile(root / "var/other", "other");
  int other = open((root / "var/other").c_str(), O_RDONLY);
  ASSERT_GE(other, 0);
  std::string other_link = LinkOf(other);

  EXPECT_EQ(close_ext_fds(), 0);
  EXPECT_EQ(umount2(dir.c_str(), 0), 0) << strerror(errno);
  char buf[8];
  EXPECT_EQ(read(on_disk, buf, sizeof(buf)), 0);
  EXPECT_EQ(LinkOf(on_disk), "/dev/null");
  int next = open("/dev/zero", O_RDONLY);
  EXPECT_NE(next, on_disk);
  EXPECT_EQ(LinkOf(other), other_link);
  EXPECT_EQ(read(other, buf, 5), 5);
  close(next);
  close(other);
  close(on_disk);
}

// On the stand-in board a disk's mount point can be a link to its folder:
// descriptors show the folder's path.
TEST(MntInfo, CloseExtFdsFollowsLinkedMountPoints) {
  testutil::TempRoot root;
  std::filesystem::create_directories(root / "board/disks/d1");
  std::filesystem::remove_all(root / "ext_001");
  std::filesystem::create_directory_symlink(root / "board/disks/d1", root / "ext_001");
  testutil::WriteFile(root / "board/disks/d1/y", "y");
  testutil::WriteFile(root / "board/disks/d10/z", "z");  // a longer sibling stays
  int on_disk = open((root / "ext_001/y").c_str(), O_RDONLY);
  int sibling = open((root / "board/disks/d10/z").c_str(), O_RDONLY);
  ASSERT_GE(on_disk, 0);
  ASSERT_GE(sibling, 0);
  EXPECT_EQ(close_ext_fds(), 0);
  EXPECT_EQ(LinkOf(on_disk), "/dev/null");
  EXPECT_NE(LinkOf(sibling), "/dev/null");
  close(on_disk);
  close(sibling);
}

}  // namespace
