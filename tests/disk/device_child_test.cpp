// ctest-labels: sim;common
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "common/process_runner.h"
#include "common/runner_policy.h"
#include "disk_fixture.h"

namespace {

// Checks how child programs that name a device node are pointed at the disk image behind it, and
// refused when no single file holds that node. Ext3Disks builds a real ext3 image and attaches it
// as a partition and as a bare disk, beside a folder disk. The tests run programs through the RUN_
// and COM_ calls and read exit statuses, output and the journal, which this helper searches line
// by line.
bool journal_has(const std::string& text) {
  for (const std::string& l : SIM_JournalLines())
    if (l.find(text) != std::string::npos) return true;
  return false;
}

// One ext3 image behind a partitioned disk (sda: 2 partitions) and one
// without a table (sdb), beside a folder disk (sdc).
struct Ext3Disks : DiskRoot {
  std::string img;
  Ext3Disks() {
    const std::string r = path();
    mkdir((r + "/board/disks").c_str(), 0755);
    mkdir((r + "/board/disks/f").c_str(), 0755);
    img = r + "/board/disks/d.img";
    testutil::WriteFile(img, "");
    // The file is stretched to 8 MiB first because mke2fs takes the size of the file system from
    // the size of an existing file.
    EXPECT_EQ(truncate(img.c_str(), 8 << 20), 0);
    // EXPECT is used throughout because the ASSERT macros return from the function, which a
    // constructor does not allow.
    EXPECT_EQ(testutil::Run({"/usr/sbin/mke2fs", "-q", "-F", "-t", "ext3", "-L", "standin", img}).exit_code, 0);
    EXPECT_EQ(SIM_DiskAttach({{"dev", "sda"}, {"parts", "2"}, {"image", "/board/disks/d.img"}}), 0);
    EXPECT_EQ(SIM_DiskAttach({{"dev", "sdb"}, {"sg", "1"}, {"parts", "0"}, {"image", "/board/disks/d.img"}}), 0);
    EXPECT_EQ(SIM_DiskAttach({{"dev", "sdc"}, {"sg", "2"}, {"folder", "/board/disks/f"}}), 0);
  }
};

TEST(DeviceChild, FileProgramsActOnTheImage) {
  Ext3Disks d;
  for (const char* dev : {"/dev/sda1", "/dev/sdb"}) {
    std::string out;
    int st = RUN_Argv({"dumpe2fs", "-h", dev}, &out);
    EXPECT_EQ(st, 0) << dev;
    // The label standin was written by mke2fs in the fixture, so finding it proves that the
    // program read this image and no other.
    EXPECT_NE(out.find("standin"), std::string::npos) << dev << out;
    EXPECT_NE(out.find("has_journal"), std::string::npos) << dev;
    EXPECT_EQ(RUN_Argv({"e2fsck", "-fn", dev}, nullptr), 0) << dev;
  }
  EXPECT_EQ(COM_System("e2fsck -n /dev/sda1", nullptr), 0);
  // The node is replaced inside the if= operand as well, not only where it is an argument of its
  // own.
  EXPECT_EQ(RUN_ResolveArgv({"dd", "if=/dev/sda1", "of=/tmp/x"})[1], "if=" + d.img);
  // Redirection targets are rewritten too: /dev/null becomes a path under the temporary root,
  // while the command around it stays as written.
  EXPECT_EQ(RUN_ResolveShell("dumpe2fs -h /dev/sdb 2>/dev/null"), "dumpe2fs -h " + d.img + " 2>" + ROOT_Path("/dev/null"));
}

TEST(DeviceChild, NodesNoFileHoldsAreRefused) {
  Ext3Disks d;
  // sdb resolves to its image while it is ready, as the test above shows, so its refusal here
  // comes from the missing medium alone.
  ASSERT_EQ(SIM_DiskSetReady("sdb", false), 0);
  struct Case {
    const char* dev;
    const char* why;
  } cases[] = {
      {"/dev/sda", "/dev/sda: not one file"},    // MBR before the data
      {"/dev/sda2", "/dev/sda2: not one file"},  // no file behind it
      {"/dev/sdc1", "/dev/sdc1: a folder disk has no image"},
      {"/dev/sdb", "/dev/sdb: No medium found"},
      {"/dev/sdd1", "/dev/sdd1: No such device or address"},
      {"/dev/sg2", "/dev/sg2: not one file"},
  };
  for (const Case& c : cases) {
    std::string line = std::string("e2fsck -n ") + c.dev;
    // 1 << 8 is a wait status, not an exit code: it stands for a child that exited with 1.
    EXPECT_EQ(RUN_Argv({"e2fsck", "-n", c.dev}, nullptr), 1 << 8) << c.dev;
    // The journal keeps the command with the device name as requested, and the refusal with its
    // reason as a separate entry.
    EXPECT_TRUE(journal_has("run " + line)) << c.dev;
    EXPECT_TRUE(journal_has(std::string("run refused ") + c.why)) << c.dev;
    EXPECT_EQ(RUN_Shell(("dumpe2fs -h " + std::string(c.dev) + " > /tmp/o").c_str(), nullptr), 1 << 8) << c.dev;
  }
  // A node named as an output operand is refused as well, so the dd never writes over the start of
  // the image.
  EXPECT_EQ(RUN_Shell("dd if=/dev/zero of=/dev/sda bs=512 count=1", nullptr), 1 << 8);
  EXPECT_TRUE(RUN_Decide({"cat", "/dev/null"}).real);  // no stand-in node
}

}  // namespace
