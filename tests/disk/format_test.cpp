// ctest-labels: sim
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/hdreg.h>

#include <cstring>
#include <string>

#include "common/runner_policy.h"
#include "disk/format_hd.h"
#include "disk/format_progress.h"
#include "disk/mke2fs_progress.h"
#include "format_fixture.h"
#include "hal/hal.h"

namespace {

// Checks the whole disk format: partition layout, file system creation, swap handling and the
// progress word. Each case attaches a sparse image as /dev/sdb, runs the format, and reads the
// result back from the image with the partition tools. Shell scripts placed in the root's sbin
// replace single programs, either to note their arguments or to fail one step. The request journal
// shows whether swap was switched on and off. The progress word is shared between formats, so
// cases that depend on it set it first.
constexpr uint64_t kMiB = 1ull << 20, kGiB = 1ull << 30;
// 255 heads times 63 sectors is 16065 sectors, the unit in which the expected layouts are written.
constexpr uint64_t K = 255 * 63;  // sectors per cylinder of the stand-in geometry

uint32_t word() {
  uint32_t w = 0;
  get_format_progress(&w);
  return w;
}

int format(int journal) {
  char dev[] = "/dev/sdb1";  // a partition name selects its disk
  return partition_format_hd(dev, journal);
}

// mke2fs stands in for the big disks: it notes its arguments.
void fake_mke2fs(WholeDisk& d, const char* tail = "exit 0") {
  // Each run appends one line, so positions in the file show the order of the runs. The tail comes
  // last and decides the exit status.
  d.script("mke2fs", "echo \"$*\" >> " + d.path() + "/board/mke2fs.args\n" + tail);
}

TEST(format_standin, PartitionNodesFollowTheImagesTable) {
  WholeDisk d;
  d.attach(64 * kMiB);
  // The table is written after the disk was attached, so the partition node has to follow the
  // image's present content.
  testutil::RunResult r = testutil::Run({"/bin/sh", "-c", "echo 'start=2048, size=4096, type=83' | /usr/sbin/sfdisk -q " + d.img});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  int fd = hal_open("/dev/sdb1", O_RDWR);
  ASSERT_GE(fd, 0);
  uint64_t bytes = 0;
  ASSERT_EQ(hal_ioctl(fd, BLKGETSIZE64, &bytes), 0);
  // This is the partition's size, 4096 sectors or 2 MiB, and not the 64 MiB of the disk.
  EXPECT_EQ(bytes, 4096u * 512);
  hd_geometry g{};
  ASSERT_EQ(hal_ioctl(fd, HDIO_GETGEO, &g), 0);
  EXPECT_EQ(g.heads, 255);
  EXPECT_EQ(g.sectors, 63);
  EXPECT_EQ(g.start, 2048u);
  int ssz = 0;
  ASSERT_EQ(hal_ioctl(fd, BLKSSZGET, &ssz), 0);
  EXPECT_EQ(ssz, 512);
  ASSERT_EQ(hal_write(fd, "hello", 5), 5);
  hal_close(fd);
  EXPECT_EQ(d.read_at(2048 * 512, 5), "hello");  // every byte lands in the image
  errno = 0;
  EXPECT_LT(hal_open("/dev/sdb2", O_RDONLY), 0);
  EXPECT_EQ(errno, ENXIO);

  // Programs get the partition through their own offset forms, never a loop device.
  EXPECT_EQ(RUN_ResolveArgv({"e2fsck", "-n", "/dev/sdb1"})[2], d.img + "?offset=1048576");
  // The offset option goes in front, which moves -q to index 3 and the image to 4. The size is
  // added last: 4096 sectors of 512 bytes are 2048 KiB. Without it mke2fs would size the file
  // system by the rest of the image.
  std::vector<std::string> mk = RUN_ResolveArgv({"mke2fs", "-q", "/dev/sdb1"});
  EXPECT_EQ(mk[1], "-E");
  EXPECT_EQ(mk[2], "offset=1048576");
  EXPECT_EQ(mk[4], d.img);
  EXPECT_EQ(mk[5], "2048k");
  EXPECT_EQ(RUN_ResolveArgv({"sfdisk", "-J", "/dev/sdb"})[2], d.img);
  // RUN_Argv returns a wait status, so 1 << 8 means exit code 1.
  EXPECT_EQ(RUN_Argv({"sfdisk", "-J", "/dev/sdb1"}, nullptr), 1 << 8);  // no offset form: refused
  EXPECT_TRUE(d.journal_has("refused /dev/sdb1"));
  EXPECT_EQ(RUN_Argv({"losetup", "-f", "--show", "/dev/sdb"}, nullptr), 0);
  EXPECT_TRUE(d.journal_has("run losetup -f --show /dev/sdb"));
}

// Layouts as the tools leave them, read back with sfdisk and parted.
TEST(format_hd, Layouts) {
  struct Row {
    int n;
    uint64_t start, size;
  };
  // Sizes are cut down to whole cylinders. 250 MiB is 512000 sectors, or 31 cylinders, all for
  // partition 1. 5 GiB gives 652, of which the last 32, from 620 on, are swap. 500 GB gives 60788:
  // swap starts at 60756, and partition 2 takes the 1305 cylinders before it, from 59451.
  // Partition 1 starts at sector 2048 in each layout.
  struct Case {
    const char* name;
    uint64_t bytes;
    std::vector<Row> rows;
  } cases[] = {
      {"250 MiB", 250 * kMiB, {{1, 2048, 31 * K - 2048}}},
      {"5 GiB", 5 * kGiB, {{1, 2048, 9960299 - 2048 + 1}, {3, 620 * K, 32 * K}}},
      {"500 GB", 500000000000ull,
       {{1, 2048, 59451 * K - 2048}, {2, 59451 * K, 1305 * K}, {3, (60788 - 32) * K, 32 * K}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WholeDisk d;
    fake_mke2fs(d);
    d.attach(c.bytes);
    set_format_progress(0);
    ASSERT_EQ(format(1), 0);
    std::vector<PartRow> got = sfdisk_rows(d.img);
    ASSERT_EQ(got.size(), c.rows.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].n, c.rows[i].n);
      EXPECT_EQ(got[i].start, c.rows[i].start) << got[i].n;
      EXPECT_EQ(got[i].size, c.rows[i].size) << got[i].n;
      EXPECT_EQ(got[i].type, "83");
    }
    std::string args = testutil::ReadFile(d.path() + "/board/mke2fs.args");
    // 1048576 is 2048 sectors of 512 bytes, the start of partition 1.
    size_t p1 = args.find("offset=1048576");
    ASSERT_NE(p1, std::string::npos) << args;
    EXPECT_NE(args.find(" -j "), std::string::npos);
    if (c.rows.size() == 3) {  // partition 2 first, plain ext2
      size_t p2 = args.find("offset=" + std::to_string(59451 * K * 512));
      ASSERT_NE(p2, std::string::npos) << args;
      EXPECT_LT(p2, p1);
    }
    // A layout with more than one row has swap as partition 3, so the row count tells whether
    // swapon is expected.
    EXPECT_EQ(d.journal_has("run /sbin/swapon /dev/sdb3"), c.rows.size() > 1);
    EXPECT_FALSE(d.journal_has("losetup"));
  }
}

TEST(format_hd, GptFromTwoTebibytes) {
  WholeDisk d;
  fake_mke2fs(d);
  // M is the size in units of 1000000 bytes, here 3000000. Partition 1 ends at M - 10496,
  // partition 2 takes the next 10240 units, and swap has the last 256. An MBR table with 32-bit
  // sector numbers reaches only 2 TiB with 512-byte sectors, which this disk exceeds.
  const uint64_t bytes = 3000000000000ull, M = bytes / 1000000;
  d.attach(bytes);
  ASSERT_EQ(format(0), 0);
  auto rows = parted_rows(d.img);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][1], "1048576B");
  EXPECT_EQ(rows[0][2], std::to_string((M - 10496) * 1000000 - 1) + "B");
  EXPECT_EQ(rows[1][1], std::to_string((M - 10496) * 1000000) + "B");
  EXPECT_EQ(rows[1][2], std::to_string((M - 256) * 1000000 - 1) + "B");
  EXPECT_EQ(rows[2][1], std::to_string((M - 256) * 1000000) + "B");
  EXPECT_NE(rows[2][4].find("linux-swap"), std::string::npos);
  testutil::RunResult r = testutil::Run({"/usr/sbin/parted", "-s", d.img, "print"});
  EXPECT_NE(r.out.find("gpt"), std::string::npos);
  // The swap signature fills the last ten bytes of the first 4096-byte page, hence the offset
  // 4086.
  EXPECT_EQ(d.read_at((M - 256) * 1000000 + 4086, 10), "SWAPSPACE2");
  std::string args = testutil::ReadFile(d.path() + "/board/mke2fs.args");
  EXPECT_EQ(args.find(" -j "), std::string::npos) << args;  // no journal asked for
}

// Whole formats with the real mke2fs and mkswap.
TEST(format_hd, RealFileSystems) {
  struct Case {
    uint64_t bytes;
    int journal;
    bool swap;
  } cases[] = {{250 * kMiB, 1, false}, {250 * kMiB, 0, false}, {5 * kGiB, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bytes) + " journal " + std::to_string(c.journal));
    WholeDisk d;
    d.attach(c.bytes);
    tDiskListRow row{};
    row.kind = 'I';
    strcpy(row.device_name, "/dev/sdb");
    ASSERT_EQ(format_hd(&row, c.journal), 0);
    EXPECT_EQ(word(), 100u);
    std::string out;
    ASSERT_EQ(RUN_Argv({"dumpe2fs", "-h", "/dev/sdb1"}, &out), 0);
    EXPECT_NE(out.find("Reserved block count:     0\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("has_journal") != std::string::npos, c.journal != 0);
    // stod skips the blanks after the label. A missing label gives 0, which makes the ratio below
    // zero, infinite or not a number, so at least one of its two bounds fails.
    auto field = [&](const char* key) {
      size_t at = out.find(key);
      return at == std::string::npos ? 0.0 : std::stod(out.substr(at + strlen(key)));
    };
    // About one inode per 64 KiB is expected, roughly 3900 for the 250 MiB disk. The margins allow
    // for mke2fs rounding the inode count to fit its block groups.
    double per_inode = field("Block count:") * field("Block size:") / field("Inode count:");
    EXPECT_GT(per_inode, 65536 * 0.8);
    EXPECT_LT(per_inode, 65536 * 1.25);
    EXPECT_EQ(RUN_Argv({"e2fsck", "-fn", "/dev/sdb1"}, nullptr), 0);
    // On the 250 MiB disk this offset lies past the end of the image. read_at then returns zero
    // bytes, which do not equal the signature.
    EXPECT_EQ(d.read_at(620 * K * 512 + 4086, 10) == "SWAPSPACE2", c.swap);
    int on = d.journal_index("run /sbin/swapon /dev/sdb3");
    EXPECT_EQ(on >= 0, c.swap);
    if (c.swap) {
      // The search starts at the swapon line, so a swapoff journaled earlier does not count. If
      // none follows, the index is -1 and the check fails.
      EXPECT_GT(d.journal_index("run /sbin/swapoff /dev/sdb3", on), on);
    }
    EXPECT_FALSE(d.journal_has("losetup"));
  }
}

// Each checked step failing ends the format with -1 and the word below 100.
TEST(format_hd, FailedSteps) {
  struct Case {
    const char* step;
    uint64_t bytes;
    const char* prog;
    // The mke2fs run for partition 1 carries -v and the one for partition 2 does not, so a script
    // can fail one of them and let the other succeed.
    const char* body;
  } cases[] = {
      {"sfdisk", 5 * kGiB, "sfdisk", "exit 1"},
      {"parted", 3000000000000ull, "parted", "exit 1"},
      {"mkswap", 5 * kGiB, "mkswap", "exit 1"},
      // " -v " as a word: the image's temporary path may hold "-v" too.
      {"mke2fs partition 2", 500000000000ull, "mke2fs", "case \" $* \" in *\" -v \"*) exit 0;; esac; exit 1"},
      {"mke2fs partition 1", 5 * kGiB, "mke2fs", "case \" $* \" in *\" -v \"*) exit 1;; esac; exit 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    WholeDisk d;
    d.script(c.prog, c.body);
    // Both helpers write the same script file, so the noting version must not replace a mke2fs
    // that is meant to fail.
    if (strcmp(c.prog, "mke2fs") != 0) fake_mke2fs(d);
    d.attach(c.bytes);
    set_format_progress(100);  // left from an earlier format
    testing::internal::CaptureStdout();
    int rc = format(1);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, -1);
    // A word still at 100 would tell a reader of the progress that the failed format had finished.
    EXPECT_LT(word(), 100u);
    EXPECT_NE(log.find(std::string(c.prog) + " "), std::string::npos) << log;
    int on = d.journal_index("run /sbin/swapon /dev/sdb3");
    if (on >= 0) {
      EXPECT_GT(d.journal_index("run /sbin/swapoff /dev/sdb3", on), on);  // never left on
    }
  }
}

TEST(format_hd, MountedPartitionThatStaysLeavesTheDiskAlone) {
  WholeDisk d;
  // The whole image is filled with one byte value, so the comparison at the end notices a change
  // anywhere on the disk, including a new partition table.
  testutil::WriteFile(d.img, std::string(64 * kMiB, '\x5a'));
  d.attach(64 * kMiB);
  testutil::WriteFile(d.path() + "/proc/mounts", "/dev/sdb1 /ext_000 ext3 rw 0 0\n");  // the board has no such mount
  testing::internal::CaptureStdout();
  EXPECT_EQ(format(1), -1);
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("Fail to umount /dev/sdb1 from /ext_000. return!"), std::string::npos) << log;
  EXPECT_EQ(testutil::ReadFile(d.img), std::string(64 * kMiB, '\x5a'));
}

TEST(format_hd, RowsByPortKind) {
  struct Case {
    char kind;
    const char* dev;
    const char* line;
  } cases[] = {
      {'S', "/dev/hdb", "device_name = /dev/hdb, which is not of support.\n"},
      {'X', "/dev/sdb", "Unsupport disk(/dev/sdb).\n"},
      {'I', "/dev/sdq", "open(/dev/sdq) error"},  // no such disk: nothing runs
  };
  for (const Case& c : cases) {
    // No case attaches a disk. The first two rows are turned down with a message about the row
    // itself, while the third gets as far as opening its device.
    WholeDisk d;
    tDiskListRow row{};
    row.kind = c.kind;
    strcpy(row.device_name, c.dev);
    testing::internal::CaptureStdout();
    EXPECT_EQ(format_hd(&row, 1), -1) << c.dev;
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    EXPECT_FALSE(d.journal_has("swapon"));
  }
}

// mke2fs -v output as it prints it: figures over the group count, backspaced.
std::string recorded_mke2fs(unsigned groups) {
  // The discard figure 0/307200 appears before the group count is known and is not counted in
  // groups, so it must not become the total.
  std::string s = "mke2fs 1.47.0 (5-Feb-2023)\nfs_types for mke2fs.conf resolution: 'ext3'\n"
                  "Discarding device blocks:      0/307200\b\b\b\b\b\b\b\b\b\b\b\b\bdone\n"
                  "4864 inodes, 307200 blocks\n" + std::to_string(groups) + " block groups\n"
                  "8192 blocks per group, 8192 fragments per group\nAllocating group tables: ";
  auto meter = [&](const char* title) {
    s += title;
    // Both numbers are padded to the width of the group count. For 38 groups a figure such as
    // 36/38 is five characters, followed by 2 * 2 + 1 = 5 backspaces.
    int w = static_cast<int>(std::to_string(groups).size());
    // Steps of three mean the last figure stays below the total: 36 of 38, 999 of 1000, 6 of 7.
    for (unsigned i = 0; i < groups; i += 3) {
      char f[64];
      snprintf(f, sizeof(f), "%*u/%*u", w, i, w, groups);
      s += f + std::string(2 * w + 1, '\b');
    }
    s += "done                            \n";
  };
  meter("");
  meter("Writing inode tables: ");
  s += "Creating journal (8192 blocks): done\nWriting superblocks and filesystem accounting information: ";
  meter("");
  return s;
}

TEST(format_progress, RecordedOutputsRiseWithinRange) {
  for (unsigned groups : {38u, 1000u, 7u}) {
    std::string text = recorded_mke2fs(groups);
    // Single bytes and pieces of 7 split figures between calls, so the parser has to keep its
    // state in m from one piece to the next.
    for (size_t piece : {1ul, 7ul, 255ul}) {
      SCOPED_TRACE(std::to_string(groups) + " groups, pieces of " + std::to_string(piece));
      Mke2fsProgress m;
      int last = -1, seen = 0;
      for (size_t at = 0; at < text.size(); at += piece) {
        int p = MKE2FS_Feed(&m, text.data() + at, std::min(piece, text.size() - at));
        // A negative result means that this piece brought no new percentage.
        if (p < 0) continue;
        // The text has three meters that each start again at 0, yet the reported percentage may
        // only climb.
        EXPECT_GT(p, last);
        EXPECT_LT(p, 100);
        last = p;
        ++seen;
      }
      EXPECT_EQ(m.total, groups);
      // For 38 groups this asks for at least 35 * 100 / 38 - 3 = 89, and the last figure, 36 of
      // 38, stands for 94.
      EXPECT_GE(last, static_cast<int>((groups - 3) * 100 / groups) - 3);  // followed to the end
      EXPECT_GT(seen, 0);
    }
  }
}

TEST(format_progress, HundredOnlyWhenMke2fsSucceeds) {
  for (int code : {0, 1}) {
    WholeDisk d;
    d.attach(64 * kMiB);
    testutil::WriteFile(d.path() + "/board/out.txt", recorded_mke2fs(38));
    // The output is the same for both exit codes, so only the exit status can make the difference
    // between success and failure.
    d.script("mke2fs", "cat " + d.path() + "/board/out.txt; exit " + std::to_string(code));
    set_format_progress(0);
    testing::internal::CaptureStdout();
    int rc = mke2fs_hd("/dev/sdb", 1);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, code ? -1 : 0);
    // 36 * 100 / 38 is 94 in whole numbers, where the word stays when mke2fs fails. The step to
    // 100 depends on its exit status.
    EXPECT_EQ(word(), code ? 94u : 100u) << log;
    EXPECT_NE(log.find("Formatting [/dev/sdb] :  94 % [36/38]"), std::string::npos) << log;
  }
}

}  // namespace
