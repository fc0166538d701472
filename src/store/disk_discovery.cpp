// Disk discovery: probes the IDE and SCSI nodes rather than trusting the
// mount table, and fills the descriptor's device list.
#include "store/disk_discovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <linux/hdreg.h>

#include "common/process_runner.h"
#include "hal/root_path.h"
#include "hal/hal.h"
#include "common/disk_space.h"
#include "disk/dev_discovery.h"
#include "disk/raid.h"
#include "disk/scsi_generic.h"
#include "store/mount_table.h"
#include "common/store_log.h"
#include "store/store_state.h"

namespace {

constexpr double kMinDiskBytes = 5046586572.8;            // 4.7 GiB

// One slot per position p, with IDE disks counted from 0 and SCSI disks from kMtScsiFirst. The
// probe passes fill the slots and system_hd_list turns them into rows; partitioned is set by the
// SCSI pass alone.
struct Probe {
  bool present = false;
  bool partitioned = false;
  bool mounted = false;
};

// The test is a real read-write open, closed again at once, so a node that exists but refuses
// writing counts as absent.
bool opens_rw(const char* node) {
  int fd = hal_open(node, O_RDWR);
  if (fd < 0) return false;
  STORE_LOG("%s:%d open (%s) successfully.\n", node);
  hal_close(fd);
  return true;
}

void probe_scsi(Probe* probe) {
  for (int p = kMtScsiFirst; p < kMtRows; ++p) {
    char node[16], part[20], model[64] = {};
    snprintf(node, sizeof(node), "/dev/sd%c", 'a' + p - kMtScsiFirst);
    snprintf(part, sizeof(part), "%s1", node);
    // Skips a disk without a generic node (-1) and also one that is not ready (1). fill_scsi_row
    // asks again later and lets "not ready" pass.
    if (MT_ScsiQuery(node, model, nullptr) != 0) continue;
    if (model[0]) {
      STORE_Print("[%s][%s]\n", node, model);
      if (MT_IsFlashModule(model, "32MB ATA Flash Disk")) {
        STORE_Print("[%s] on [%s] - skip\n", model, node);
        continue;
      }
    }
    // The first partition is tried before the whole disk: if sda1 opens, the row will carry
    // "/dev/sda1", and if just sda opens, the disk is listed as unpartitioned.
    if (opens_rw(part)) {
      probe[p].present = probe[p].partitioned = true;
    } else if (opens_rw(node)) {
      probe[p].present = true;
    }
  }
}

// A disk must pass two tests: its size reaches kMinDiskBytes, and its /proc media file starts with
// "disk", which keeps out optical drives on the same bus.
void probe_ide(Probe* probe) {
  for (int p = 0; p < kMtNasFirst; ++p) {
    char name[8], media[32];
    snprintf(name, sizeof(name), "hd%c", MT_FirstIdeLetter() + p);
    uint64_t size = 0;
    if (get_partition_block_size(name, &size) != 0) continue;
    if (static_cast<double>(size) < kMinDiskBytes) {
      STORE_LOG("%s:%d %s is too small(=%lld bytes).\n", name, static_cast<long long>(size));
      continue;
    }
    snprintf(media, sizeof(media), "/proc/ide/%s/media", name);
    FILE* f = ROOT_Fopen(media, "r");
    if (!f) continue;
    STORE_LOG("%s:%d Open %s successfully.\n", media);
    char text[8] = {};
    probe[p].present = fgets(text, sizeof(text), f) && strncmp(text, "disk", 4) == 0;
    fclose(f);
  }
}

// Matches on the drive letter at index 7, so the partition number plays no part: "/dev/sdb1" has
// 'b' there, k is 1, and probe[kMtScsiFirst + 1] is marked. Several mounted partitions of a disk
// set the same flag.
void mark_mounted(Probe* probe) {
  hd_mt_entry rows[kMtRows];
  int n = 0;
  get_hd_mt_list(rows, &n, nullptr);
  for (int i = 0; i < n; ++i) {
    const char* dev = rows[i].hd_partition;
    for (int p = 0; p < kMtNasFirst && strncmp(dev, "/dev/hd", 7) == 0; ++p)
      if (dev[7] == MT_FirstIdeLetter() + p) probe[p].mounted = true;
    for (int k = 0; k < 16 && strncmp(dev, "/dev/sd", 7) == 0; ++k)
      if (dev[7] == 'a' + k) probe[kMtScsiFirst + k].mounted = true;
  }
}

// Returns the zero-based port the driver reports, or fallback when the open or the ioctl fails.
// Callers pass the disk's position among its kind as fallback and add '1' to get the printable
// port_char.
int controller_port(const char* node, int fallback, bool ide) {
  int fd = hal_open(node, O_RDONLY | O_NONBLOCK);
  if (fd < 0) {
    STORE_LOG("%s:%d Open device %s error(%d):%s.\n", node, errno, strerror(errno));
    return fallback;
  }
  int port = 0;
  if (hal_ioctl(fd, kHalScsiIoctlGetPortNr, &port) != 0) {
    if (ide)
      STORE_Print("ioctl(SCSI_IOCTL_GET_PORTNR) fails on %s due to \"%s\". It should be a true IDE drive.\n",
                  node, strerror(errno));
    else
      STORE_Print("ioctl(SCSI_IOCTL_GET_PORTNR) fails on %s (%s)\n", node, strerror(errno));
    port = fallback;
  }
  hal_close(fd);
  return port;
}

// "%c:" and the model, cut to 23 characters.
void set_model(dev_list_entry* row, const char* model) {
  // row->port_char must already be set, since it becomes the first character of the text. The 3
  // bytes held back are the two-character prefix and the final NUL, which the memset supplies.
  memset(row->model, 0, sizeof(row->model));
  row->model[0] = row->port_char;
  row->model[1] = ':';
  memcpy(row->model + 2, model, strnlen(model, sizeof(row->model) - 3));
}

// Returns false when the disk has no generic node or gave no model text, and the caller then drops
// the row. Host type 0 gives kind 'I', the kind the swap functions act on; other types give 'S'.
bool fill_scsi_row(int p, const Probe& probe, dev_list_entry* row) {
  char node[16], model[64] = {};
  snprintf(node, sizeof(node), "/dev/sd%c", 'a' + p - kMtScsiFirst);
  int host = kHostTypeAta;
  if (MT_ScsiQuery(node, model, &host) < 0 || !model[0]) return false;
  row->kind = host == 0 ? 'I' : 'S';
  // The memcpy below copies no terminator, so these zeros end the string and let strcat find where
  // to add the "1".
  memset(row->device_name, 0, 16);
  // "/dev/sd?" and an optional "1": 10 bytes at most, so the field always holds it.
  memcpy(row->device_name, node, strnlen(node, 14));
  if (probe.partitioned) strcat(row->device_name, "1");
  STORE_LOG("%s:%d pmy_device_list[j].device_name = %s.\n", row->device_name);
  row->port_char = static_cast<char>('1' + controller_port(node, p - kMtScsiFirst, false));
  set_model(row, model);
  return true;
}

// Takes the model from the drive's IDENTIFY data. Unlike a SCSI row, device_name stays the whole
// disk, such as "/dev/hda", with no partition digit.
bool fill_ide_row(int p, dev_list_entry* row) {
  char node[16];
  snprintf(node, sizeof(node), "/dev/hd%c", MT_FirstIdeLetter() + p);
  int fd = hal_open(node, O_RDONLY | O_NONBLOCK);
  if (fd < 0) {
    STORE_LOG("%s:%d Open device %s error(%d):%s.\n", node, errno, strerror(errno));
    return false;
  }
  uint8_t id[512] = {};
  if (hal_ioctl(fd, HDIO_GET_IDENTITY, id) != 0) {
    STORE_Print("ioctl(HDIO_GET_IDENTITY) fails on %s due to %s (%d)!\n", node, strerror(errno), errno);
    hal_close(fd);
    return false;
  }
  hal_close(fd);
  row->kind = 'I';
  snprintf(row->device_name, sizeof(row->device_name), "%s", node);
  row->port_char = static_cast<char>('1' + controller_port(node, p, true));
  // The 40-byte identify field has no terminator of its own; the extra zero byte ends it.
  char model[41] = {};
  memcpy(model, id + offsetof(hd_driveid, model), 40);
  set_model(row, model);
  return true;
}

// Keeps the first 8 characters, so "/dev/sdb1" is looked up as "/dev/sdb". Major 8 and minor 16
// then give 0x0810. A node that cannot be read gives 0.
uint32_t node_number(const char* device_name) {
  char node[9] = {};
  memcpy(node, device_name, 8);
  struct stat st;
  if (ROOT_Stat(node, &st) != 0) return 0;
  return ((major(st.st_rdev) << 8) | minor(st.st_rdev)) & 0xFFFF;
}

// hde -> hde3, sda1 -> sda3.
void swap_partition(const char* device_name, char* out, size_t cap) {
  // The scan stops at the first digit or at the terminator, and '3' goes there, replacing whatever
  // followed. The bounds test leaves room for the digit and its NUL.
  snprintf(out, cap, "%s", device_name);
  char* d = out;
  while (*d && !isdigit(static_cast<unsigned char>(*d))) ++d;
  if (d + 1 < out + cap) {
    d[0] = '3';
    d[1] = '\0';
  }
}

int swap_cmd(const char* prog, const char* part) {
  // The partition name comes from the device list: one argv word.
  const char* argv[] = {prog, part, nullptr};
  return COM_SystemArgv(argv, nullptr);
}

// Rebuilds the node name from port_bit: the index of its lowest set bit is the position p that
// system_hd_list used. A row without a bit returns early, as __builtin_ctz is undefined for 0, and
// name stays as the caller left it. The buffer needs 10 bytes for "/dev/sda1" and its NUL.
int name_of_row(const dev_list_entry* row, char* name, const char* suffix) {
  if (!row->port_bit) return 0;
  int p = __builtin_ctz(row->port_bit);
  if (p < kMtScsiFirst)
    sprintf(name, "/dev/hd%c%s", MT_FirstIdeLetter() + p, suffix);
  else
    sprintf(name, "/dev/sd%c%s", 'a' + p - kMtScsiFirst, suffix);
  return 0;
}

}  // namespace

// model is emptied first, so a failed INQUIRY reads as an empty string. The INQUIRY is sent even
// to a disk that is not ready, and on -1 host_type is left untouched.
int MT_ScsiQuery(const char* node, char* model, int* host_type) {
  if (model) model[0] = '\0';
  char sg[32] = {};
  int ready = Dev_SdToSg(sg, node);
  if (ready < 0) return -1;
  int fd = hal_open(sg, O_RDWR | O_NONBLOCK);
  if (fd < 0) {
    STORE_LOG("%s:%d Open device on %s error(%d):%s.\n", sg, errno, strerror(errno));
    return -1;
  }
  char text[25] = {};
  if (Dev_Inquiry(sg, fd, text) == 1 && model) memcpy(model, text, sizeof(text));
  if (host_type) *host_type = Dev_HostType(fd, sg);
  hal_close(fd);
  return ready == 0 ? 0 : 1;
}

// Probes first, then packs the disks found into rows, so a row's index is not its position;
// port_bit keeps that. rows needs room for kMtRows entries. With a null rows the probes still run
// and the count is 0.
int system_hd_list(dev_list_entry* rows, int* count) {
  Probe probe[kMtRows];
  get_hd_mt_list(nullptr, nullptr, nullptr);
  probe_scsi(probe);
  probe_ide(probe);
  mark_mounted(probe);

  uint32_t raid = 0;
  get_raid_mode(&raid);
  int n = 0;
  for (int p = 0; p < kMtRows && rows; ++p) {
    if (!probe[p].present) continue;
    dev_list_entry* row = &rows[n];
    row->kind = row->mounted = row->port_char = 0;
    row->raid_level = 0;
    // Set before the fill, and later read back by name_of_row. The shift needs p below 32, so
    // kMtRows must not exceed that.
    row->port_bit = 1u << p;
    bool ok = p >= kMtScsiFirst ? fill_scsi_row(p, probe[p], row) : fill_ide_row(p, row);
    // n has not moved yet, so the next disk found reuses this slot and the list has no gaps.
    // Entries from n onward may hold leftovers.
    if (!ok) continue;
    row->dev_no = strncmp(row->device_name, "/dev/", 5) == 0 ? node_number(row->device_name) : 0;
    if (raid) {
      STORE_LOG("%s:%d Support RAID controller.\n");
      row->raid_level = static_cast<int8_t>(JMB393_GetDiskRaidLevel(row->device_name));
    }
    row->mounted = probe[p].mounted ? 'Y' : 'N';
    ++n;
  }
  if (count) *count = n;
  StateDesc* sd = DVR_GetStateDesc();
  // The descriptor's count changes only when its own list was filled; a caller with a private
  // array leaves it alone.
  if (rows == sd->disk_list) sd->disk_cnt = n;
  for (int i = 0; i < n; ++i)
    STORE_Print("[%d/%d] model=%.*s device=0x%08X status=%c%c%c [RAID mode : %X][0x%X].\n", i, n, 16,
                rows[i].model, rows[i].port_bit, rows[i].kind, rows[i].mounted, rows[i].port_char,
                static_cast<unsigned>(rows[i].raid_level), rows[i].dev_no);
  return 0;
}

// Names partition 1, where the data lives. A mounted disk is just logged, not refused, so the
// caller must check row->mounted itself if it matters.
int get_hd_data_partition(const dev_list_entry* row, char* name) {
  if (!name) {
    STORE_LOG("%s:%d device_name points to NULL.\n");
    return -1;
  }
  name_of_row(row, name, "1");
  if (row->mounted == 'Y') STORE_LOG("%s:%d This device %s has been mounted.\n", name);
  return 0;
}

// Partition 3 is the same one swap_partition picks for swapon and swapoff.
int get_hd_swap_partition(const dev_list_entry* row, char* name) {
  if (!name) {
    STORE_LOG("%s:%d partition_name points to NULL.\n");
    return -1;
  }
  return name_of_row(row, name, "3");
}

int get_hd_device_name(const dev_list_entry* row, char* name) {
  if (!name) return -1;
  return name_of_row(row, name, "");
}

// Compares 8 characters, the length of "/dev/sda", so any partition of a disk finds its row. The
// result counts from 1, as port_char does: '2' gives 2. A null device goes straight to the report
// and -1.
int find_disk_port_by_devname(const char* device) {
  const StateDesc* sd = DVR_GetStateDesc();
  int n = sd->disk_cnt;
  for (int i = 0; device && i < n && i < kMtRows; ++i)
    if (strncmp(sd->disk_list[i].device_name, device, 8) == 0) return sd->disk_list[i].port_char - '0';
  STORE_Print("%s(): NO %s in dev_list[", __func__, device ? device : "(null)");
  for (int i = 0; i < n && i < kMtRows; ++i) STORE_Print(" %s", sd->disk_list[i].device_name);
  STORE_Print("]\n");
  return -1;
}

// Turns swap on for disks of kind 'I' that are mounted. A failing swapon does not stop the loop or
// change the result, which is 0.
int swap_on_hd() {
  const StateDesc* sd = DVR_GetStateDesc();
  int n = sd->disk_cnt;
  for (int i = 0; i < n && i < kMtRows; ++i) {
    const dev_list_entry& r = sd->disk_list[i];
    if (r.kind == 'I' && r.mounted == 'Y') {
      char part[64];
      swap_partition(r.device_name, part, sizeof(part));
      STORE_Print("[%d/%d] Turn on swap on %s.\n", i, n, part);
      swap_cmd("/sbin/swapon", part);
    } else {
      STORE_Print("[%d/%d] skip swap on [%c][%c][%s]\n", i, n, r.kind, r.mounted, r.device_name);
    }
  }
  return 0;
}

// Unlike swap_on_hd, this ignores the mounted flag, so swap is also released on a disk whose row
// no longer says 'Y'.
int swap_off_hd() {
  const StateDesc* sd = DVR_GetStateDesc();
  int n = sd->disk_cnt;
  for (int i = 0; i < n && i < kMtRows; ++i) {
    const dev_list_entry& r = sd->disk_list[i];
    if (r.kind != 'I') continue;
    char part[64];
    swap_partition(r.device_name, part, sizeof(part));
    STORE_LOG("%s:%d Turn off swap on %s.\n", part);
    swap_cmd("/sbin/swapoff", part);
  }
  return 0;
}
