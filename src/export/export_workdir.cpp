// The export work partition: partition 2 of a disk of the recording store,
// formatted and mounted on "/export" when found unmounted, with partition 3
// of the same disk as swap.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/statfs.h>
#include <sys/swap.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "common/debug_print.h"
#include "common/file_tree.h"
#include "common/process_runner.h"
#include "disk/disk_mount.h"
#include "export/avi_build.h"
#include "hal/hal.h"
#include "store/mount_table.h"

namespace {

// The worker and a direct generation may both find "/export" unmounted:
// one of them formats it.
std::mutex g_export_mu;

std::string disk_of(const char* dev) {
  std::string s = dev ? dev : "";
  while (!s.empty() && s.back() >= '0' && s.back() <= '9') s.pop_back();
  return s;
}

// Partition 1 of the candidate's disk holds recordings of this unit.
bool in_store(const std::string& disk) {
  hd_mt_entry rows[kMtRows];
  int count = 0;
  MT_CopyTable(rows, &count);
  for (int i = 0; i < count && i < kMtRows; ++i)
    if (disk + "1" == rows[i].hd_partition) return true;
  return false;
}

}  // namespace

int avi_build_check_exp_partition(char* dev, char first_letter, const char* exclude) {
  if (!dev) {
    COM_DBG("pdevice_name points to NULL.\n");
    return -1;
  }
  char cand[20][16];
  int n = 0;
  for (int i = 0; i < 4; ++i) snprintf(cand[n++], sizeof cand[0], "/dev/hd%c2", first_letter + i);
  for (char c = 'a'; c <= 'p'; ++c) snprintf(cand[n++], sizeof cand[0], "/dev/sd%c2", c);
  const std::string target = disk_of(exclude);
  for (int i = 0; i < n; ++i) {
    const int fd = hal_open(cand[i], O_RDONLY);
    if (fd < 0) {
      COM_DBG("open(%s) error : %s\n", cand[i], strerror(errno));
      continue;
    }
    unsigned long sectors = 0;
    const int rc = hal_ioctl(fd, BLKGETSIZE, &sectors);
    const int err = errno;
    hal_close(fd);
    if (rc != 0) {
      COM_DBG("ioctl error(%d):%s.\n", err, strerror(err));
      return -1;
    }
    const uint64_t bytes = static_cast<uint64_t>(sectors) * 512;
    COM_DBG("[%s] - [%llu bytes] - [%llu Mbytes]\n", cand[i], static_cast<unsigned long long>(bytes),
            static_cast<unsigned long long>(bytes >> 20));
    if (bytes < kExportPartitionMin) continue;
    // Formatting a disk that is not ours, or the one being written to,
    // would wipe what a user keeps there.
    const std::string disk = disk_of(cand[i]);
    if (!target.empty() && disk == target) {
      COM_DBG("%s is the export target, passed over.\n", cand[i]);
      continue;
    }
    if (!in_store(disk)) {
      COM_DBG("%s is not a disk of the recording store, passed over.\n", cand[i]);
      continue;
    }
    COM_DBG("I'll use %s for export function.\n", cand[i]);
    memcpy(dev, cand[i], sizeof cand[i]);  // 16 bytes, terminated
    return 0;
  }
  COM_DBG("I can not find available space to export.\n");
  return -135;
}

int avi_build_set_tmp_dir(char* out, uint64_t est_size, char first_letter, const char* exclude) {
  if (!out) return -1;
  if (get_hd_quantity() <= 0) {
    COM_DBG("No mounted harddisk for export operation.\n");
    return -134;
  }
  std::lock_guard<std::mutex> lk(g_export_mu);
  COM_Mkdir(kExportMountPoint, 0755);
  char dev[16];
  const int rc = avi_build_check_exp_partition(dev, first_letter, exclude);
  if (rc != 0) return rc;
  char mpt[kDevMptBytes] = {};
  if (Dev_nGetMPT(dev, mpt, sizeof mpt) != 0 || !mpt[0]) {
    const char* mke2fs[] = {"/sbin/mke2fs", "-m", "0", dev, nullptr};
    COM_SystemArgv(mke2fs, nullptr);
    char swap[16];
    snprintf(swap, sizeof swap, "%.*s3", static_cast<int>(strlen(dev) - 1), dev);
    const char* mkswap[] = {"/sbin/mkswap", swap, nullptr};
    COM_SystemArgv(mkswap, nullptr);
    if (hal_swapon(swap, 0) != 0 && errno != EBUSY) COM_DBG("swapon(%s) error : %s\n", swap, strerror(errno));
    COM_Mkdir(kExportMountPoint, 0755);
    if (Dev_Mount(dev, kExportMountPoint, kFsIndexAny) != 0) return -1;
    snprintf(out, 256, "%s", kExportMountPoint);
    return 0;
  }
  snprintf(out, 256, "%s", mpt);
  struct statfs st;
  if (hal_statfs(mpt, &st) != 0) {
    // Without the figures the space cannot be known to suffice.
    COM_DBG("statfs(%s) error : %s\n", mpt, strerror(errno));
    return -1;
  }
  const unsigned long long free_b = static_cast<unsigned long long>(st.f_bsize) * st.f_bfree;
  if (free_b <= est_size + (100ULL << 20)) {
    COM_DBG("[%s] size not enough : (%lld, %llu)\n", mpt, static_cast<long long>(free_b),
            static_cast<unsigned long long>(est_size));
    return -1;
  }
  return 0;
}
