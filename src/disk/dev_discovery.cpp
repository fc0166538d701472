/*
 * Builds the list of attached storage units in the caller's array. IDE disks come first, read from
 * /proc/ide; then the node table is walked, and a node is kept once it opens, answers the SCSI
 * address ioctls and matches a row of the SCSI generic map. Hard disks are also measured by
 * Dev_GetHDStat, which mounts an unmounted disk on a temporary directory for the time it takes.
 * The test menu at the end is separate: it prints numbered entries and runs the two that query a
 * drive.
 */
#include "disk/dev_discovery.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <scsi/scsi.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/debug_print.h"
#include "hal/root_path.h"
#include "disk/dev_names.h"
#include "disk/disc_info.h"
#include "disk/drive_id.h"
#include "disk/disk_mount.h"
#include "disk/scsi_generic.h"
#include "hal/hal.h"

namespace {

// Nodes the stand-in board serves are present already; elsewhere the
// board answers mknod itself.
void make_node(const char* path, int major, int minor) {
  struct stat st;
  // The result of mknod is not checked: if no node comes of it, the open in Dev_Get fails and the
  // unit is skipped.
  if (HAL_IsStandInPath(path) || ROOT_Stat(path, &st) == 0) return;
  hal_mknod(path, S_IFBLK | 0664, makedev(major, minor));
}

// Returns 0 with the line, 1 for a file that opens but yields nothing (buf is then ""), -1 if it
// cannot be opened. The line keeps its newline.
int first_line(const char* path, char* buf, int cap) {
  FILE* f = ROOT_Fopen(path, "r");
  if (!f) return -1;
  buf[0] = '\0';
  int rc = fgets(buf, cap, f) ? 0 : 1;
  fclose(f);
  return rc;
}

// Fills records from dev[0] on and returns how many. Only the letters a to h are tried, so it uses
// at most 8 records and needs no limit check.
int ide_disks(tDevInfo* dev) {
  int count = 0;
  for (char c = 'a'; c <= 'h'; ++c) {
    char path[64], line[512];
    snprintf(path, sizeof(path), "/proc/ide/hd%c/driver", c);
    // Comparing 8 characters ignores the newline first_line leaves. Drives run by another IDE
    // driver, such as a CD-ROM, are passed over.
    if (first_line(path, line, sizeof(line)) != 0 || strncmp(line, "ide-disk", 8) != 0) continue;
    snprintf(path, sizeof(path), "/proc/ide/hd%c/model", c);
    FILE* f = ROOT_Fopen(path, "r");
    if (!f) continue;
    tDevInfo& d = dev[count];
    if (fgets(line, sizeof(line), f)) snprintf(d.model, sizeof(d.model), "%.39s", line);
    fclose(f);
    Dev_NormaliseModel(d.model, 39);
    // An IDE disk has no SCSI address: -1 marks that, and target carries the drive letter's
    // character code instead, 99 for hdc.
    d.host = d.channel = d.lun = -1;
    d.target = c;
    snprintf(d.dev_path, sizeof(d.dev_path), "/dev/hd%c", c);
    snprintf(d.sg_path, sizeof(d.sg_path), "/dev/hd%c", c);
    d.ready = 1;
    d.optical = d.host_type = 0;
    // The result is ignored, so a disk whose file system cannot be mounted is still counted.
    Dev_GetHDStat(&d, kFsIndexAny);
    ++count;
  }
  return count;
}

}  // namespace

// Asks the host adapter behind the open node for its descriptive text and looks for a bus name in
// it. A failed ioctl and an unknown text both end as ATA.
int Dev_HostType(int fd, const char* name) {
  char buf[512];
  // The ioctl takes the room for its text from the first int of the same buffer. One byte less
  // than the full size is offered, and that last byte is zeroed, so the answer can be compared and
  // printed as a string.
  memset(buf, ' ', sizeof(buf));
  *reinterpret_cast<unsigned*>(buf) = sizeof(buf) - 1;
  buf[sizeof(buf) - 1] = '\0';
  if (hal_ioctl(fd, SCSI_IOCTL_PROBE_HOST, buf) < 0) {
    COM_DBG("ioctl(SCSI_IOCTL_PROBE_HOST) error : %s\n", strerror(errno));
    return kHostTypeAta;
  }
  (void)name;
  // The bus name is compared at a fixed offset, so it is found only if exactly 19 characters
  // precede it; IEEE-1394 is also accepted at the very start.
  if (strncasecmp(buf + 19, "USB", 3) == 0) return kHostTypeUsb;
  if (strncasecmp(buf + 19, "IEEE-1394", 9) == 0 || strncasecmp(buf, "IEEE-1394", 9) == 0) return kHostType1394;
  COM_DBG("Unknown host - string_buf = [%s]\n", buf);
  return kHostTypeAta;
}

int Dev_RescanScsiBus() { return 0; }

// dev must have room for kDevMaxUnits records. dev[total] is filled provisionally and belongs to
// the result only once total is raised; a candidate that fails a step is overwritten by the next
// one.
int Dev_Get(tDevInfo* dev) {
  if (!dev) {
    COM_DBG("(%p) : Null Ptr\n", static_cast<void*>(dev));
    return 0;
  }
  int ide = ide_disks(dev);
  int total = ide;
  SgMapEntry map[kSgMapRows];
  Dev_BuildSgMap(map);
  for (int i = 0; i < kDevNodeCount && total < kDevMaxUnits; ++i) {
    const char* name = Dev_NodeName(i);
    bool sd = strncmp(name, "/dev/sd", 7) == 0;
    // The sd names are the first 26 of the table, so i is the disk's index. Major 8 holds 16 disks
    // of 16 minors each and major 65 the next ones: i = 17 (sdr) gives major 65, minor 16.
    if (sd) make_node(name, i < 16 ? 8 : 65, 16 * (i < 16 ? i : i - 16));
    // O_NONBLOCK lets an optical drive open with no disc in it.
    int fd = hal_open(name, O_RDONLY | O_NONBLOCK);
    if (fd <= 0) continue;
    tDevInfo& d = dev[total];
    // A rejected candidate may have left its data in this slot.
    memset(&d, 0, sizeof(d));
    snprintf(d.dev_path, sizeof(d.dev_path), "%s", name);
    int idlun[2] = {0, 0};
    if (hal_ioctl(fd, SCSI_IOCTL_GET_BUS_NUMBER, &d.host) < 0) {
      COM_DBG("get bus No. ioctl on %s failed\n", name);
    } else if (hal_ioctl(fd, SCSI_IOCTL_GET_IDLUN, idlun) < 0) {
      COM_DBG("get IDLUN ioctl on %s failed\n", name);
    } else {
      // The first int packs the address one byte per part: 0x02010003 gives channel 1, lun 0,
      // target 3. The host number comes from its own ioctl above, since only its low byte fits in
      // here.
      d.channel = (idlun[0] >> 16) & 0xff;
      d.lun = (idlun[0] >> 8) & 0xff;
      d.target = idlun[0] & 0xff;
      d.host_type = static_cast<uint8_t>(Dev_HostType(fd, name));
      const SgMapEntry* row = nullptr;
      for (const SgMapEntry& e : map)
        if (e.host == d.host && e.channel == d.channel && e.target == d.target && e.lun == d.lun) {
          row = &e;
          break;
        }
      if (row) {
        snprintf(d.sg_path, sizeof(d.sg_path), "%s", row->name);
        // A disk that is not ready, such as an empty card reader, is dropped below, while a node
        // outside /dev/sd is kept with ready at 0.
        d.ready = static_cast<uint8_t>(row->ready);
        bool counted = true;
        if (sd && !d.ready) {
          counted = false;  // the record is reused by the next unit
        } else if (sd) {
          d.ready = 1;
          d.optical = 0;
          Dev_GetHDStat(&d, kFsIndexAny);
        } else {
          d.optical = 1;
        }
        // Without an answer here the model stays empty; the unit still counts, but the listing at
        // the end leaves it out.
        if (counted) {
          int sfd = hal_open(d.sg_path, O_RDWR | O_NONBLOCK);
          if (sfd >= 0) {
            Dev_Inquiry(d.sg_path, sfd, d.model);
            hal_close(sfd);
          }
          ++total;
        }
      }
    }
    hal_close(fd);
  }
  COM_DBG("(ide, scsi) = (%d, %d)\n", ide, total - ide);
  for (int i = 0; i < total; ++i) {
    const tDevInfo& d = dev[i];
    if (!d.model[0]) continue;
    static const char* const kBus[] = {"ATA", "USB", "IEEE-1394"};
    COM_DBG("  pDev[%d] : %s : %s : %s : %s : %s : %s, %d,%d,%d,%d : %llu MB(%llu)\n", i, d.model, d.dev_path,
            d.sg_path, d.ready ? "Ready" : "Not Ready", d.optical ? "CD-ROM" : "HDD",
            kBus[d.host_type < 3 ? d.host_type : 0], d.host, d.channel, d.target, d.lun,
            static_cast<unsigned long long>(d.stat.free_bytes >> 20),
            static_cast<unsigned long long>(d.stat.dev_bytes >> 20));
  }
  return total;
}

// Works in two independent steps: the device size by ioctl, then the file-system figures through a
// mount point. Failing to get the size does not stop the second step, and a failed statfs is only
// logged, without changing the result.
int Dev_GetHDStat(tDevInfo* dev, unsigned fs_index) {
  if (!strstr(dev->dev_path, "/dev/md")) {
    int fd = hal_open(dev->dev_path, O_RDONLY);
    if (fd < 0) {
      COM_DBG("open(%s) failed : %s\n", dev->dev_path, strerror(errno));
    } else {
      uint64_t bytes = 0;
      unsigned long sectors = 0;
      if (hal_ioctl(fd, BLKGETSIZE64, &bytes) == 0) {
        dev->stat.dev_bytes = bytes;
      } else {
        COM_DBG("ioctl(BLKGETSIZE64, %s) error : %s\n", dev->dev_path, strerror(errno));
        if (hal_ioctl(fd, BLKGETSIZE, &sectors) == 0) {
          // BLKGETSIZE counts 512-byte sectors. The cast comes before the product because unsigned
          // long may have 32 bits, and 8388608 sectors already make 4 GiB.
          dev->stat.dev_bytes = static_cast<uint64_t>(sectors) * 512;
        } else {
          COM_DBG("ioctl(BLKGETSIZE, %s) error : %s\n", dev->dev_path, strerror(errno));
          dev->stat.dev_bytes = 0;
        }
      }
      hal_close(fd);
    }
  }
  bool temporary = false;
  if (Dev_GetMPT(dev->dev_path, dev->mount_point) != 0) {
    snprintf(dev->mount_point, sizeof(dev->mount_point), "%s/%s_XXXXXX", "/var", "Dev_GetHDStat");
    // mkdtemp replaces the X characters in the string it is given, so it works on this resolved
    // copy; the name it chose is then turned back into a board path for the mount, statfs and
    // rmdir calls.
    std::string host = ROOT_ResolveForWrite(dev->mount_point);
    if (!mkdtemp(host.data())) {
      COM_DBG("mkdtemp(%s) error : %s\n", dev->mount_point, strerror(errno));
      dev->mount_point[0] = '\0';
      return -1;
    }
    snprintf(dev->mount_point, sizeof(dev->mount_point), "%s", ROOT_BoardPath(host.c_str()).c_str());
    if (Dev_Mount(dev->dev_path, dev->mount_point, fs_index) != 0) {
      ROOT_Rmdir(dev->mount_point);
      // The directory is gone, so the record must not go on naming it.
      dev->mount_point[0] = '\0';
      return -1;
    }
    temporary = true;
  }
  struct statfs st;
  if (hal_statfs(dev->mount_point, &st) != 0) {
    COM_DBG("statfs(%s, %s) error : %s\n", dev->dev_path, dev->mount_point, strerror(errno));
  } else {
    dev->stat.fs_type = static_cast<uint32_t>(st.f_type);
    dev->stat.block_size = static_cast<uint32_t>(st.f_bsize);
    dev->stat.free_blocks_fs = static_cast<uint32_t>(st.f_bfree);
    dev->stat.total_blocks = static_cast<uint32_t>(st.f_blocks);
    // Widened before multiplying: 2000000 blocks of 4096 bytes are 8192000000 bytes, too many for
    // 32 bits. The free count is f_bfree, which includes blocks reserved for root.
    dev->stat.total_bytes = static_cast<uint64_t>(dev->stat.total_blocks) * dev->stat.block_size;
    dev->stat.free_bytes = static_cast<uint64_t>(dev->stat.free_blocks_fs) * dev->stat.block_size;
  }
  if (!temporary) return 0;
  // Unmount first: a directory in use as a mount point cannot be removed.
  Dev_uMount(dev->mount_point);
  ROOT_Rmdir(dev->mount_point);
  dev->mount_point[0] = '\0';
  return 1;
}

// Entries of the test menu that query a drive, numbered as printed.
constexpr int kMenuDiscInfo = 10;
constexpr int kMenuTemperature = 16;

// The running counter n sets the numbers, so adding or moving an entry before Exit can shift
// kMenuDiscInfo and kMenuTemperature, which must be changed with it.
void Dev_ShowTestMenu(const tDevTestMenu* t) {
  int n = 0;
  COM_DBG("\n\t%d) Reload\n", n++);
  COM_DBG("\t%d) Modify SG Name : \"%s\"\n", n++, t->sg);
  COM_DBG("\t%d) Modify SD Name : \"%s\"\n", n++, t->sd);
  COM_DBG("\t%d) Modify DEV Name : \"%s\"\n", n++, t->dev);
  COM_DBG("\t%d) Rescan SCSI Bus\n", n++);
  COM_DBG("\t%d) Query All Devices\n", n++);
  COM_DBG("\t%d) Get DEV MPT (Dev_GetMPT(%s, pMPT))\n", n++, t->dev);
  COM_DBG("\t%d) Get DEV MPT (Dev_nGetMPT(%s, pMPT, 8))\n", n++, t->dev);
  COM_DBG("\t%d) Convert SG to SD\n", n++);
  COM_DBG("\t%d) Convert SD to SG\n", n++);
  COM_DBG("\t%d) Get DEV(%s) Disc Info\n", n++, t->dev);
  COM_DBG("\t%d) Test Dev_Mount() nfs mount\n", n++);
  COM_DBG("\t%d) Dev_CheckPartition(%s)\n", n++, t->dev);
  COM_DBG("\t%d) Modify major number : \"%d\"\n", n++, t->major);
  COM_DBG("\t%d) Modify minor number : \"%d\"\n", n++, t->minor);
  COM_DBG("\t%d) Convert (major, minor) = (%d, %d) to device name\n", n++, t->major, t->minor);
  COM_DBG("\t%d) Get [%s] smart value [0xC2 - Temperature]\n", n++, t->dev);
  COM_DBG("\t%d) Exit\n\n", n++);
}

int Dev_RunTestMenuItem(const tDevTestMenu* t, int item) {
  if (!t) return -1;
  if (item == kMenuDiscInfo) {
    tDevInfo dev;
    memset(&dev, 0, sizeof(dev));
    snprintf(dev.dev_path, sizeof(dev.dev_path), "%s", t->dev);
    snprintf(dev.sg_path, sizeof(dev.sg_path), "%s", t->sg);
    // Dev_GetDiscInfo refuses a record that is not marked optical.
    dev.optical = 1;
    int rc = Dev_GetDiscInfo(&dev);
    COM_DBG("Dev_GetDiscInfo(%s) = %d\n", t->dev, rc);
    if (rc == 0) Dev_ShowDiscInfo(&dev.disc);
    return rc;
  }
  if (item == kMenuTemperature) {
    SmartValuePair pair = {0xC2, 0};
    int rc = Dev_GetSmartValue(t->dev, &pair);
    COM_DBG("[%s] smart value [0x%02X] = %d (%d)\n", t->dev, pair.id, pair.value, rc);
    return rc;
  }
  return -1;
}
