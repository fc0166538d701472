/*
 * Partitions a whole disk, makes its swap area and file systems, and reports progress. format_hd
 * picks the path by the kind of disk, and all paths meet in partition_format_hd, which measures
 * the disk, frees it from use and runs format_steps. That writes a DOS or GPT table, turns on the
 * new swap, and formats partition 2 and then partition 1. Only partition 1 moves the shared
 * progress word, through the callback that reads mke2fs's output. The caller's device name is cut
 * to the whole disk in place.
 */
#include "disk/format_hd.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/debug_print.h"
#include "common/process_control.h"
#include "common/process_runner.h"
#include "disk/disk_mount.h"
#include "disk/format_progress.h"
#include "disk/mke2fs_progress.h"
#include "hal/hal.h"

namespace {

constexpr const char* kFile = "format_hd.c";  // the name our "%s:%d" lines carry

// The default hook; its value appears only in log lines.
int no_progress_bar() { return 0; }
const FormatOps kDefaultOps = {no_progress_bar};
FormatOps g_ops = kDefaultOps;

// Works in the caller's buffer: "/dev/sda1" becomes "/dev/sda".
void cut_at_digit(char* dev) {
  for (char* p = dev; *p; ++p)
    if (*p >= '0' && *p <= '9') {
      *p = '\0';
      return;
    }
}

// Success means the tool started, ended by itself and returned 0. The -1 is the runner's own
// failure, not a wait status.
bool exited_ok(int status) { return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }

// Adds the null that must end an argument list, so callers pass the words alone.
int run(std::initializer_list<const char*> words) {
  std::vector<const char*> argv(words);
  argv.push_back(nullptr);
  return COM_SystemArgv(argv.data(), nullptr);
}

struct DiskFacts {
  uint64_t bytes = 0;
  unsigned heads = 0, sectors = 0, sector_size = 0;
};

// Asks size, geometry and sector size in turn; the first failure skips the rest, keeps rc at -1
// and still reaches the close.
int examine(const char* dev, DiskFacts* f) {
  int fd = hal_open(dev, O_RDONLY);
  if (fd < 0) {
    COM_DBG("open(%s) error(%d):%s.\n", dev, errno, strerror(errno));
    return -1;
  }
  hd_geometry geo{};
  int ssz = 0;
  int rc = -1;
  if (hal_ioctl(fd, BLKGETSIZE64, &f->bytes) != 0) {
    COM_DBG("ioctl(%s) error(%d):%s.\n", dev, errno, strerror(errno));
  } else if (hal_ioctl(fd, HDIO_GETGEO, &geo) != 0) {
    COM_DBG("%s:%d ioctl error(%d):%s.\n", kFile, __LINE__, errno, strerror(errno));
  } else if (hal_ioctl(fd, BLKSSZGET, &ssz) != 0 || ssz < 512) {
    COM_DBG("%s:%d ioctl error(%d):%s.\n", kFile, __LINE__, errno, strerror(errno));
  } else {
    f->heads = geo.heads;
    f->sectors = geo.sectors;
    f->sector_size = static_cast<unsigned>(ssz);
    COM_DBG("%s:%d Total heads = %d.\n", kFile, __LINE__, f->heads);
    COM_DBG("%s:%d Total sectors = %d.\n", kFile, __LINE__, f->sectors);
    COM_DBG("%s:%d Sector_size = %u\n", kFile, __LINE__, f->sector_size);
    COM_DBG("%s:%d Sec_fac = %u\n", kFile, __LINE__, f->sector_size / 512);
    // Zero heads or sectors would make the cylinder size zero, and format_steps divides by it. A
    // sector size under 512 is refused above for the same reason.
    rc = f->heads && f->sectors ? 0 : -1;
  }
  hal_close(fd);
  return rc;
}

void log_size(uint64_t bytes) {
  COM_DBG("Disk size is %lluB/%lluMB/%2.1fGB/%2.1fTB.\n", static_cast<unsigned long long>(bytes),
          static_cast<unsigned long long>(bytes >> 20), bytes / 1073741824.0, bytes / 1099511627776.0);
}

// The old table must not survive a dialogue the tool gives up on halfway.
int clear_first_sector(const char* dev) {
  int fd = hal_open(dev, O_WRONLY);
  if (fd < 0) return COM_DBG("open(%s) error(%d):%s.\n", dev, errno, strerror(errno)), -1;
  char zero[512] = {};
  ssize_t n = hal_write(fd, zero, sizeof(zero));
  int e = errno;
  hal_close(fd);
  // A short write counts as failure too, since part of the old table could remain.
  if (n != static_cast<ssize_t>(sizeof(zero))) return COM_DBG("write(%s) error(%d):%s\n", dev, e, strerror(e)), -1;
  return 0;
}

// The MBR in sectors: partition 1 from sector 2048 to the end of cylinder
// c1, partition 2 the big cylinders after it, partition 3 from the next
// cylinder to the end of the last whole one.
int write_mbr(const char* dev, uint64_t K, uint64_t cyl, int parts, uint64_t small, uint64_t big) {
  // c1 is the number of cylinders up to the end of partition 1. With K = 16065, a disk of 121601
  // cylinders, small = 32 and big = 1305, it is 120264.
  uint64_t c1 = parts == 3 ? cyl - big - small : parts == 2 ? cyl - small : cyl;
  // Partition 1 begins at sector 2048, so a smaller end would make its unsigned size wrap around.
  if (c1 * K <= 2048 + 1) return COM_DBG("%s:%d disk too small (%llu cylinders).\n", kFile, __LINE__,
                                         static_cast<unsigned long long>(cyl)), -1;
  std::string script = "label: dos\n";
  // last is inclusive, hence the + 1 in the size.
  auto row = [&](int n, uint64_t first, uint64_t last) {
    char line[160];
    snprintf(line, sizeof(line), "%s%d : start=%llu, size=%llu, type=83\n", dev, n,
             static_cast<unsigned long long>(first), static_cast<unsigned long long>(last - first + 1));
    script += line;
  };
  row(1, 2048, c1 * K - 1);
  if (parts == 3) row(2, c1 * K, (cyl - small) * K - 1);
  // With two partitions the second one still gets number 3, so the swap area has the same name in
  // either layout.
  if (parts >= 2) row(3, (cyl - small) * K, cyl * K - 1);
  COM_DBG("[%s] - part_num = %d\n", script.c_str(), parts);
  const char* argv[] = {"/sbin/sfdisk", "--no-reread", "--no-tell-kernel", "-q", dev, nullptr};
  int st = COM_SystemArgvInput(argv, script.c_str(), nullptr);
  if (!exited_ok(st)) return COM_DBG("%s:%d sfdisk %s failed (%d).\n", kFile, __LINE__, dev, st), -1;
  return 0;
}

// GPT from 2 TiB: 1 MiB up to 10496 MB before the end, then 10 GB up to
// 256 MB before the end, then swap; MB are 10^6 bytes, given in sectors so
// the tool cannot round them.
int write_gpt(const char* dev, uint64_t bytes) {
  uint64_t M = bytes / 1000000;
  // Rounds up to the first sector at or past the mark, while before() gives the one ahead of it.
  // For 1 MB that is 1954 and 1953, so neighbours touch without overlapping.
  auto sector = [](uint64_t mb) { return std::to_string((mb * 1000000 + 511) / 512); };
  auto before = [](uint64_t mb) { return std::to_string((mb * 1000000 + 511) / 512 - 1); };
  std::string s1 = "2048s", e1 = before(M - 10496) + "s", s2 = sector(M - 10496) + "s", e2 = before(M - 256) + "s",
              s3 = sector(M - 256) + "s";
  // Order matters: the label starts an empty table, and parted numbers the partitions as they are
  // made, which puts swap at 3.
  struct Step {
    std::vector<std::string> args;
  } steps[] = {
      {{"mklabel", "gpt"}},
      {{"mkpart", "primary", s1, e1}},
      {{"mkpart", "primary", s2, e2}},
      {{"mkpart", "primary", "linux-swap", s3, "100%"}},
  };
  for (const Step& st : steps) {
    // "-s" keeps parted from asking questions, and "-a none" keeps it from moving the computed
    // sectors to an alignment.
    std::vector<const char*> argv = {"/sbin/parted", "-s", "-a", "none", dev, "unit", "s"};
    std::string shown = dev;
    for (const std::string& a : st.args) {
      argv.push_back(a.c_str());
      shown += " " + a;
    }
    argv.push_back(nullptr);
    COM_DBG("=> [parted %s]\n", shown.c_str());
    int rc = COM_SystemArgv(argv.data(), nullptr);
    // The first failing step ends the work; the steps already done stay on the disk.
    if (!exited_ok(rc)) return COM_DBG("%s:%d parted %s failed (%d).\n", kFile, __LINE__, shown.c_str(), rc), -1;
  }
  COM_DBG("=> [/sbin/parted %s print]\n", dev);
  // Runs for the log only, so its status is not looked at.
  run({"/sbin/parted", "-s", dev, "print"});
  return 0;
}

// What the output callback needs between pieces; part is borrowed from the caller of mke2fs_hd,
// and the meter keeps its counts from one piece to the next.
struct Mke2fsRun {
  const char* part;
  Mke2fsProgress meter;
};

void on_mke2fs_piece(const char* piece, void* ctx) {
  Mke2fsRun* r = static_cast<Mke2fsRun*>(ctx);
  if (!piece) return;
  int p = MKE2FS_Feed(&r->meter, piece, strlen(piece));
  // A negative result carries no percentage, so the progress word keeps its last value.
  if (p < 0) return;
  set_format_progress(static_cast<uint32_t>(p));
  COM_DBG("Formatting [%s] : %3d %% [%u/%u]\n", r->part, p, r->meter.done, r->meter.total);
}

// Unmounts every partition of dev still mounted; -1 at the first that stays.
int unmount_partitions(const char* dev) {
  for (int n = 1; n <= 4; ++n) {
    char part[160], mpt[kDevMptBytes + 1] = {};
    snprintf(part, sizeof(part), "%s%d", dev, n);
    // Not being in the mount table is the normal case and simply moves on to the next number.
    if (Dev_GetMPT(part, mpt) != 0) continue;
    COM_DBG("%s is still mounted on %s. umount it\n", part, mpt);
    if (Dev_uMount(part) != 0) {
      COM_DBG("Fail to umount %s from %s. return!\n", part, mpt);
      return -1;
    }
  }
  return 0;
}

// Builds the table, the swap area and the file systems in that order, and returns -1 at the first
// step that must not fail. *swap_on tells the caller to turn swap off again, also when a later
// step fails.
int format_steps(const char* dev, const DiskFacts& f, int journal, bool* swap_on) {
  char p1[160], p2[160], p3[160];
  snprintf(p1, sizeof(p1), "%s1", dev);
  snprintf(p2, sizeof(p2), "%s2", dev);
  snprintf(p3, sizeof(p3), "%s3", dev);
  // K is a cylinder in 512-byte units, whatever the disk's own sector size: 255 heads and 63
  // sectors give 16065, and 4096-byte sectors make that eight times as much.
  uint64_t K = static_cast<uint64_t>(f.heads) * f.sectors * (f.sector_size / 512);
  uint64_t cyl = f.bytes / 512 / K;
  COM_DBG("Cylinder = %u.\n", static_cast<unsigned>(cyl));
  log_size(f.bytes);
  int parts;
  // 512 times 2^32 bytes is 2 TiB, the reach of the 32-bit sector numbers in a DOS table; larger
  // disks need GPT.
  if ((f.bytes >> 32) < 512) {  // below 2 TiB
    // 256 MiB and 10 GiB in 512-byte sectors, rounded down to whole cylinders: 32 and 1305 when K
    // is 16065.
    uint64_t small = 524288 / K, big = 20971520 / K;
    // With those figures up to 32 cylinders give one partition, 33 to 1337 two, and 1338 or more
    // three. A single partition leaves no room for swap.
    parts = cyl <= small ? 1 : cyl > big + small ? 3 : 2;
    if (clear_first_sector(dev) != 0 || write_mbr(dev, K, cyl, parts, small, big) != 0) return -1;
  } else {
    parts = 3;
    if (write_gpt(dev, f.bytes) != 0) return -1;
  }
  if (parts >= 2) {
    COM_DBG("system_buf = %s[%d].\n", (std::string("/sbin/mkswap ") + p3).c_str(), g_ops.GetProgressBar());
    int rc = run({"/sbin/mkswap", p3});
    if (!exited_ok(rc)) return COM_DBG("%s:%d mkswap %s failed (%d).\n", kFile, __LINE__, p3, rc), -1;
    COM_DBG("system_buf = %s[%d].\n", (std::string("/sbin/swapon ") + p3).c_str(), g_ops.GetProgressBar());
    *swap_on = true;
    // The flag is already set, so swapoff is run later even if this reports failure. A failure is
    // only logged, as the format can go on without swap.
    rc = run({"/sbin/swapon", p3});
    if (!exited_ok(rc)) COM_DBG("swapon %s gave %d.\n", p3, rc);
  }
  if (parts == 3) {
    COM_DBG("system_buf = /sbin/mke2fs -m 0 %s[%d/%d].\n", p2, 2, parts);
    // Partition 2 is made without the meter, so the progress word stands still meanwhile.
    int rc = run({"/sbin/mke2fs", "-F", "-m", "0", p2});
    if (!exited_ok(rc)) return COM_DBG("%s:%d mke2fs %s failed (%d).\n", kFile, __LINE__, p2, rc), -1;
  }
  uint32_t word = 0;
  get_format_progress(&word);
  COM_DBG("b4 format_progress(%s) [%u].\n", p1, word);
  if (mke2fs_hd(p1, journal) != 0) return COM_DBG("%s:%d mke2fs %s failed.\n", kFile, __LINE__, p1), -1;
  get_format_progress(&word);
  COM_DBG("aft format_progress(%s) [%u].\n", p1, word);
  return 0;
}

}  // namespace

// Hands out the live table, so a caller can put in its own progress hook; FMT_ResetOps brings the
// default back.
FormatOps* FMT_Ops() { return &g_ops; }
void FMT_ResetOps() { g_ops = kDefaultOps; }

int mke2fs_hd(const char* part, int journal) {
  if (!part) return COM_DBG("pDevName points to NULL.\n"), -1;
  // -F: an image file holding an older file system would otherwise ask; -v
  // prints the group count the meter needs.
  std::vector<const char*> argv = {"/sbin/mke2fs", "-F", "-v"};
  // The journal is what makes the result ext3 instead of ext2.
  if (journal) argv.push_back("-j");
  // No blocks are reserved for root, and there is one inode per 64 KiB, which suits a few large
  // files and keeps the inode tables small.
  for (const char* w : {"-m", "0", "-i", "65536", part}) argv.push_back(w);
  argv.push_back(nullptr);
  std::string shown;
  for (const char* w : argv)
    if (w) shown += shown.empty() ? w : std::string(" ") + w;
  COM_DBG("Execute [%s]\n", shown.c_str());
  // Lives on this stack frame, and the callback reaches it through the context pointer given to
  // the runner.
  Mke2fsRun r{part, {}};
  int status = COM_PopenArgv(argv.data(), &r, on_mke2fs_piece, nullptr);
  if (status == -1) return COM_DBG("%s:%d popen error(%d):%s.\n", kFile, __LINE__, errno, strerror(errno)), -1;
  if (!exited_ok(status)) return COM_DBG("%s:%d mke2fs %s exited %d.\n", kFile, __LINE__, part, status), -1;
  // Set only after a clean exit, whatever percentage the output last gave.
  set_format_progress(100);
  return 0;
}

int partition_format_hd(char* dev, int journal) {
  if (!dev) return COM_DBG("pDevName points to NULL.\n"), -1;
  // Changes the caller's string, so a partition's name also formats the whole disk it lies on.
  cut_at_digit(dev);
  DiskFacts f;
  // Comes before any change, so a disk that cannot be measured is left as it was.
  if (examine(dev, &f) != 0) return -1;
  char p3[160];
  snprintf(p3, sizeof(p3), "%s3", dev);
  COM_DBG("Execute /sbin/swapoff %s\n", p3);
  // An old swap area in use would keep the disk busy. The status is ignored, since usually there
  // may be nothing to turn off.
  run({"/sbin/swapoff", p3});
  if (unmount_partitions(dev) != 0) return -1;
  // The word moves only in partition 1's file system; a failed format must
  // not leave it at 100 from an earlier one.
  uint32_t word = 0;
  get_format_progress(&word);
  if (word >= 100) set_format_progress(0);
  bool swap_on = false;
  int rc = format_steps(dev, f, journal, &swap_on);
  // Runs after success and failure alike, so the new swap partition is not left in use by this
  // routine.
  if (swap_on) {
    COM_DBG("Execute /sbin/swapoff %s\n", p3);
    int off = run({"/sbin/swapoff", p3});
    if (!exited_ok(off)) COM_DBG("swapoff %s gave %d.\n", p3, off);
  }
  DISK_SyncRoot();
  return rc;
}

int format_int_hd(char* dev, int journal) { return partition_format_hd(dev, journal); }

int format_ext_hd(char* dev, int journal) {
  // A null name is let through, because partition_format_hd logs and refuses it.
  if (dev && strncmp(dev, "/dev/sd", 7) != 0) {
    COM_DBG("%s:%d device_name = %s, which is not of support.\n", kFile, __LINE__, dev);
    return -1;
  }
  return partition_format_hd(dev, journal);
}

int format_hd(tDiskListRow* row, int journal) {
  // Done before the checks, so a display polling the word does not show the previous format's
  // figure, even when this one is refused.
  set_format_progress(0);
  if (!row) return COM_DBG("pDevName points to NULL.\n"), -1;
  // Ends the fixed-size field for the string calls that follow, in case it was filled to the last
  // byte.
  row->device_name[sizeof(row->device_name) - 1] = '\0';
  // Kind 'I' accepts any device name, while 'S' goes through the "/dev/sd" check first.
  switch (row->kind) {
    case 'I':
      COM_DBG("format INT [%s].\n", row->device_name);
      return partition_format_hd(row->device_name, journal);
    case 'S':
      COM_DBG("format EXT [%s].\n", row->device_name);
      return format_ext_hd(row->device_name, journal);
    default:
      COM_DBG("Unsupport disk(%s).\n", row->device_name);
      return -1;
  }
}
