/*
 * Tests USB, SD and IDE disks by writing a known pattern to a file on them and comparing what
 * reads back. The USB and SD paths share one device table: a scan fills it, then test_listed
 * mounts the first partition of entries marked "OK" and copies the pattern file over. The IDE path
 * differs: it uses the place where the partition is already mounted and writes a short pattern of
 * its own. The source file in /tmp is made by the USB test, or by a direct call to the generator,
 * and the SD test relies on it being there.
 */
#include "menu/test_storage.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <scsi/scsi.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "common/byte_order.h"
#include "common/debug_print.h"
#include "common/mnt_info.h"
#include "export/scsi_query.h"
#include "hal/hal.h"
#include "hal/root_path.h"

namespace {

constexpr const char* kPatternSource = "/tmp/pattern_source";
constexpr const char* kMountPoint = "/var/tmp_mnt";
constexpr size_t kPatternBytes = 1 << 20;
// Neighbouring bits differ within each byte, 0x55 being 01010101 and 0xAA 10101010.
constexpr uint32_t kPatternWord = 0x55AA55AA;
// Two alternating words and one word for each of 32 bits.
constexpr int kDiskWords = 34;
constexpr const char* kFsTried[] = {"vfat", "ext3", "ext2"};
constexpr int kUsbNames = 18;  // sda ... sdr
constexpr const char* kSdSlot = "/dev/cpesda";

constexpr tMenuStorageOps kStorageOps = {::read};
// Only the read back from the tested disk goes through this table; the other reads call the system
// directly.
tMenuStorageOps g_storage_ops = kStorageOps;

// A file directly in a mounted disk's top folder, on a disk from elsewhere:
// a link planted at the name is refused, never followed.
int open_on_disk(const char* mnt, const char* name, int flags, mode_t mode) {
  // O_NOFOLLOW guards just the last part of a path, so the folder is opened first and the bare
  // name is resolved inside it.
  const int dir = ROOT_Open(mnt, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -1;
  const int fd = openat(dir, name, flags | O_NOFOLLOW | O_CLOEXEC, mode);
  // close may change errno, and the callers print it after a failure.
  const int err = errno;
  close(dir);
  errno = err;
  return fd;
}

void unlink_on_disk(const char* mnt, const char* name) {
  const int dir = ROOT_Open(mnt, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  unlinkat(dir, name, 0);
  close(dir);
}

void set_status(tTestUsbDev* d, const char* s) { snprintf(d->status, sizeof d->status, "%s", s); }

// Copies text into a fixed field, trailing blanks cut.
void put_trimmed(char* out, size_t cap, const char* text, size_t len) {
  // The text ends at its first NUL or at len, then loses its trailing blanks: "ABC  " becomes
  // "ABC". The source needs no terminator, which suits the fixed-width names that drives report.
  len = strnlen(text, len);
  while (len > 0 && (text[len - 1] == ' ' || text[len - 1] == '\0')) --len;
  if (len >= cap) len = cap - 1;
  memcpy(out, text, len);
  out[len] = '\0';
}

// Opens a block node read-write, or read-only when the medium is protected.
int open_block(const char* name, bool* read_only) {
  *read_only = false;
  // Returns a descriptor the caller must close, or a negative value. Just EROFS leads to the
  // second, read-only try; another error ends here.
  int fd = hal_open(name, O_RDWR | O_NONBLOCK);
  if (fd >= 0) {
    COM_DBG("open (%s) successfully.\n", name);
    return fd;
  }
  if (errno != EROFS) {
    COM_DBG("open %s error(%d):%s.\n", name, errno, strerror(errno));
    return -1;
  }
  COM_DBG("Read only filesystem.\n");
  *read_only = true;
  return hal_open(name, O_RDONLY | O_NONBLOCK);
}

// The entry for one block node: a generic node that answers INQUIRY.
bool scan_one(const char* name, tTestUsbDev* d) {
  char sg[256] = {};
  if (sd_to_sg(sg, name) != 0) return false;
  bool ro = false;
  // The node is opened to learn whether it can be opened at all and whether it is write-protected;
  // no data is read through it.
  const int fd = open_block(name, &ro);
  if (fd < 0) return false;
  hal_close(fd);
  char model[24] = {};
  if (scsi_inq(sg, model, nullptr) != 0) return false;
  // The entry is first touched here, after the checks, so a rejected node leaves the caller's slot
  // as it was.
  memset(d, 0, sizeof *d);
  put_trimmed(d->model, sizeof d->model, model, sizeof model);
  snprintf(d->sg_name, sizeof d->sg_name, "%.*s", static_cast<int>(sizeof d->sg_name) - 1, sg);
  snprintf(d->dev_name, sizeof d->dev_name, "%s", name);
  d->kind = '?';
  d->port = -1;
  // "Not Ready" wins over the read-only mark. Just the exact text "OK" lets test_listed write to
  // the device.
  set_status(d, scsi_test_unit_ready(sg) != 0 ? "Not Ready" : ro ? "OK(RO)" : "OK");
  return true;
}

// Every device of the table whose status is "OK" is tested; the others are
// reported as found.
void test_listed(tTestUsbDev* tab, int count, bool probe, const char* sd_kind) {
  for (int i = 0; i < count; ++i) {
    tTestUsbDev* d = &tab[i];
    COM_DBG("\t%24s, (%s), status = %s.\n", d->model, d->dev_name, d->status);
    // Fills in kind and port for the report. Its result is ignored, so a device whose host stays
    // unknown is tested all the same.
    if (probe) test_program_probe_host(d);
    if (strcmp(d->status, "OK") != 0) continue;
    const int rc = test_program_test_usb_disk(d);
    // A result of 0 leaves "OK" standing. -1 means the mount folder could not be made, -2 that no
    // filesystem mounted, -3 that the copy or the comparison failed.
    if (rc == -1) set_status(d, "FAIL(G)");
    if (rc == -2) set_status(d, "FAIL(M)");
    if (rc == -3) set_status(d, "FAIL(W)");
  }
  for (int i = 0; i < count; ++i) {
    const tTestUsbDev* d = &tab[i];
    const char* kind = sd_kind ? sd_kind
                       : d->kind == 'U' ? "USB"
                       : d->kind == 'S' ? "1394"
                       : d->kind == 'I' ? "IDE"
                                        : "Unknown";
    // Ports 1 to 9 print as a digit, others, such as the -1 set by the scans, as a blank.
    COM_DBG("%8s, %s, Status = %-12s, Port(%c)\n", kind, d->model, d->status,
            d->port >= 1 && d->port <= 9 ? '0' + d->port : ' ');
  }
}

// Reads until n bytes are in, taking short reads in turn: for 136 bytes, 100 and then 36. End of
// file before that counts as failure.
int read_full(int fd, void* buf, size_t n, ssize_t (*rd)(int, void*, size_t) = ::read) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = rd(fd, static_cast<char*>(buf) + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return -1;
    got += static_cast<size_t>(r);
  }
  return 0;
}

int write_full(int fd, const void* buf, size_t n) {
  size_t put = 0;
  while (put < n) {
    const ssize_t w = write(fd, static_cast<const char*>(buf) + put, n - put);
    if (w < 0 && errno == EINTR) continue;
    // A write that returns 0 also ends the loop, which could otherwise turn forever.
    if (w <= 0) return -1;
    put += static_cast<size_t>(w);
  }
  return 0;
}

// Where sendfile cannot go between the two files: an ordinary copy of the
// descriptors already opened.
int copy_plain(int src, int dst) {
  std::vector<char> buf(64 * 1024);
  // sendfile may already have moved part of the data, so both files are rewound and the whole
  // pattern is copied again, 16 rounds of 64 KiB.
  if (lseek(src, 0, SEEK_SET) < 0 || lseek(dst, 0, SEEK_SET) < 0) return -1;
  for (size_t left = kPatternBytes; left > 0;) {
    const size_t n = left < buf.size() ? left : buf.size();
    if (read_full(src, buf.data(), n) != 0 || write_full(dst, buf.data(), n) != 0) return -1;
    left -= n;
  }
  return 0;
}

}  // namespace

tMenuStorageOps* MENU_StorageOps() { return &g_storage_ops; }
void MENU_ResetStorageOps() { g_storage_ops = kStorageOps; }

int test_program_generate_test_pattern(const char* path) {
  // 1 MiB holds 262144 words of the pattern.
  std::vector<uint32_t> words(kPatternBytes / 4, kPatternWord);
  const int fd = ROOT_Open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  if (fd < 0) return -1;
  const int rc = write_full(fd, words.data(), kPatternBytes);
  if (rc != 0) COM_DBG("write pattern to %s error(%d):%s.\n", path, errno, strerror(errno));
  close(fd);
  return rc;
}

int test_program_copy_verify(const char* mnt) {
  // This path is for the log; the file itself is opened by open_on_disk.
  char dst_path[128];
  snprintf(dst_path, sizeof dst_path, "%s/pattern", mnt);
  const int src = ROOT_Open(kPatternSource, O_RDONLY | O_CLOEXEC);
  if (src < 0) {
    COM_DBG("open file %s error(%d):%s.\n", kPatternSource, errno, strerror(errno));
    return -1;
  }
  // Opened for reading too, as the comparison uses the same descriptor. O_TRUNC drops the content
  // of a file left by an earlier run.
  const int dst = open_on_disk(mnt, "pattern", O_RDWR | O_CREAT | O_TRUNC, 0755);
  if (dst < 0) {
    COM_DBG("open file %s error(%d):%s.\n", dst_path, errno, strerror(errno));
    close(src);
    return -1;
  }
  int rc = 0;
  for (size_t sent = 0; rc == 0 && sent < kPatternBytes;) {
    // With no offset given, sendfile moves the source's own position, so after a short transfer
    // the next call carries on from there.
    const ssize_t n = sendfile(dst, src, nullptr, kPatternBytes - sent);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINVAL) {
      // EINVAL is how sendfile reports a pair of files it cannot serve. The plain copy does the
      // whole job, hence the break.
      rc = copy_plain(src, dst);
      break;
    } else if (!(n < 0 && errno == EINTR)) {
      // Reached on a real error and also when 0 comes back, that is, when the source file is
      // shorter than the pattern.
      COM_DBG("Sendfile between %s and %s error.\n", kPatternSource, dst_path);
      rc = -1;
    }
  }
  std::vector<uint32_t> back(kPatternBytes / 4);
  if (rc == 0 && (lseek(dst, 0, SEEK_SET) < 0 || read_full(dst, back.data(), kPatternBytes, g_storage_ops.read) != 0)) {
    COM_DBG("read from %s error(%d):%s.\n", dst_path, errno, strerror(errno));
    rc = -1;
  }
  // The rc in the condition skips the comparison after an earlier failure and stops it at the
  // first wrong word.
  for (size_t i = 0; rc == 0 && i < back.size(); ++i) {
    if (back[i] == kPatternWord) continue;
    COM_DBG("read_buf[i] = %X.\n", back[i]);
    COM_DBG("i = %d.\n", static_cast<int>(i));
    rc = -1;
  }
  if (rc == 0) COM_DBG("verify successfully.\n");
  close(src);
  close(dst);
  return rc;
}

int test_program_test_usb_disk(tTestUsbDev* dev) {
  // The first partition is tested, not the whole device: /dev/sda becomes /dev/sda1.
  char part[24];
  snprintf(part, sizeof part, "%s1", dev->dev_name);
  if (ROOT_Mkdir(kMountPoint, 0755) != 0 && errno != EEXIST) {
    COM_DBG("mkdir error(%d):%s.\n", errno, strerror(errno));
    return -1;
  }
  bool mounted = false;
  // The first type that mounts is used. On a second failure the loop simply goes on to the next
  // name.
  for (const char* fs : kFsTried)
    if (hal_mount(part, kMountPoint, fs, kHalForeignMount, nullptr) == 0) {
      mounted = true;
      break;
    }
  if (!mounted) {
    COM_DBG("mount %s on %s fail.\n", part, kMountPoint);
    return -2;
  }
  // Stays set after the unmount below: it records that a filesystem was found.
  dev->flags |= kTestUsbMounted;
  const int rc = test_program_copy_verify(kMountPoint);
  // The mount point is shared by the devices, so it is freed whatever the copy returned.
  hal_umount(kMountPoint);
  return rc == 0 ? 0 : -3;
}

int test_program_get_usb_port(int sg_fd) {
  int host = -1;
  if (sg_fd < 0 || hal_ioctl(sg_fd, SCSI_IOCTL_GET_BUS_NUMBER, &host) < 0) {
    COM_DBG("usb_sg_fd error.\n");
    return -1;
  }
  for (int p = 1; p <= 4; ++p) {
    char path[128];
    // The port is the one whose folder contains this host: for port 2 and host 5 the path ends in
    // 1-1.2/1-1.2:1.0/host5.
    snprintf(path, sizeof path, "/sys/devices/platform/fsl-ehci.0/usb1/1-1/1-1.%d/1-1.%d:1.0/host%d", p, p, host);
    if (ROOT_Access(path, F_OK) == 0) return p;
  }
  return -1;
}

int test_program_probe_host(tTestUsbDev* dev) {
  const int fd = hal_open(dev->sg_name, O_RDWR | O_NONBLOCK);
  if (fd < 0) return -1;
  char host[512];
  memset(host, 0, sizeof host);
  *reinterpret_cast<unsigned*>(host) = sizeof host - 1;
  int rc = 0;
  // The ioctl reads the buffer length from the first int, set just above to 511, and then writes
  // the host's description over it. The byte held back keeps room for the terminator.
  if (hal_ioctl(fd, SCSI_IOCTL_PROBE_HOST, host) < 0) {
    // An empty text matches none of the names below, so a failed query ends as kind '?' with -1
    // returned.
    host[0] = '\0';
    rc = -1;
  }
  host[sizeof host - 1] = '\0';
  if (strstr(host, "USB")) {
    dev->kind = 'U';
    dev->port = test_program_get_usb_port(fd);
    COM_DBG("\t\tIt's USB device, port(%d)\n", dev->port);
  } else if (strstr(host, "IEEE-1394")) {
    dev->kind = 'S';
    COM_DBG("\t\tIt's IEEE-1394 device.");
  } else if (strstr(host, "IDE")) {
    dev->kind = 'I';
    COM_DBG("\t\tIt's IDE device.");
  } else {
    dev->kind = '?';
    COM_DBG("It's unknown SCSI device.\n");
  }
  hal_close(fd);
  return rc;
}

int test_program_scan_usb(tTestUsbDev* tab, int* count, int max) {
  *count = 0;
  for (int i = 0; i < kUsbNames && *count < max; ++i) {
    char name[16];
    snprintf(name, sizeof name, "/dev/sd%c", 'a' + i);
    // The count moves on only when the node was accepted, so entries lie without gaps and a
    // rejected node's slot is used for the next.
    if (scan_one(name, &tab[*count])) ++*count;
  }
  return 0;
}

int test_program_scan_sd(tTestUsbDev* tab, int* count, int max) {
  *count = 0;
  if (max < 1) return 0;
  tTestUsbDev* d = &tab[0];
  bool ro = false;
  const int fd = open_block(kSdSlot, &ro);
  // An empty slot is no error: the count stays 0.
  if (fd < 0) return 0;
  memset(d, 0, sizeof *d);
  unsigned long sectors = 0;
  // BLKGETSIZE counts 512-byte sectors, 2048 to the MB, so 4194304 sectors print as 2048 MB.
  if (hal_ioctl(fd, BLKGETSIZE, &sectors) == 0)
    snprintf(d->model, sizeof d->model, "SD Card(%4d MB)", static_cast<int>(sectors / 2048));
  else
    snprintf(d->model, sizeof d->model, "SD Card(???? MB)");
  hal_close(fd);
  // The slot is used without a generic SCSI node, so both names are the block device.
  snprintf(d->sg_name, sizeof d->sg_name, "%s", kSdSlot);
  snprintf(d->dev_name, sizeof d->dev_name, "%s", kSdSlot);
  d->kind = '?';
  d->port = -1;
  set_status(d, ro ? "OK(RO)" : "OK");
  *count = 1;
  return 0;
}

int test_program_test_usb(tTestUsbDev* tab, int* count, int max) {
  // Made before the scan because the copy to each disk reads this file.
  if (test_program_generate_test_pattern(kPatternSource) != 0) {
    COM_DBG("test_program_generate_test_pattern() error.\n");
    *count = 0;
    return -1;
  }
  test_program_scan_usb(tab, count, max);
  test_listed(tab, *count, true, nullptr);
  return 0;
}

int test_program_test_sd(tTestUsbDev* tab, int* count, int max) {
  test_program_scan_sd(tab, count, max);
  // No host probe for the slot; the fixed word replaces the kind in the report.
  test_listed(tab, *count, false, "SDIO");
  return 0;
}

int test_program_scan_ide(tTestIdeDev* tab) {
  if (!tab) return -1;
  for (int i = 0; i < kTestIdeSlots; ++i) {
    tTestIdeDev& d = tab[i];
    // Cleared before the first way out of the round, so an absent drive keeps kind 0 and
    // test_program_test_disk refuses it.
    memset(&d, 0, sizeof d);
    const char c = static_cast<char>('a' + i);
    char path[64], media[33] = {};
    snprintf(path, sizeof path, "/proc/ide/hd%c/media", c);
    const int mfd = ROOT_Open(path, O_RDONLY | O_CLOEXEC);
    if (mfd < 0) continue;
    const ssize_t n = read(mfd, media, 32);
    close(mfd);
    // The lengths include the newline: "cdrom" and newline make 6 bytes, "disk" and newline 5.
    if (n == 6 && !strncmp(media, "cdrom", 5)) d.kind = 2;
    if (n == 5 && !strncmp(media, "disk", 4)) d.kind = 1;
    if (!d.kind) continue;
    snprintf(path, sizeof path, "/dev/hd%c", c);
    const int fd = hal_open(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
      COM_DBG("open %s error(%d):%s.\n", path, errno, strerror(errno));
    } else {
      unsigned char id[512] = {};
      // The identity block holds the model name from byte 54 on, padded with blanks, of which the
      // first 23 bytes are taken. If this fails the model stays empty and the disk test later
      // refuses the drive.
      if (hal_ioctl(fd, HDIO_GET_IDENTITY, id) < 0)
        COM_DBG("Function ioctl on %s error(%d):%s.\n", path, errno, strerror(errno));
      else
        put_trimmed(d.model, sizeof d.model, reinterpret_cast<const char*>(id + 54), 23);
      hal_close(fd);
    }
    if (d.kind == 2) {
      COM_DBG("%24s(/dev/hd%c) is CD/DVD.\n", d.model, c);
      continue;
    }
    snprintf(path, sizeof path, "/dev/hd%c1", c);
    char mnt[256] = {}, fs[64] = {};
    // A first partition that is not mounted leaves both fields empty, which the disk test rejects.
    if (get_mnt_info(path, mnt, fs) == 0) {
      snprintf(d.mnt, sizeof d.mnt, "%.*s", static_cast<int>(sizeof d.mnt) - 1, mnt);
      snprintf(d.fs, sizeof d.fs, "%.*s", static_cast<int>(sizeof d.fs) - 1, fs);
    }
    COM_DBG("%24s(/dev/hd%c) is Harddisk.\n", d.model, c);
    COM_DBG("\t\t/dev/hd%c1 is mounted at %s, filesystem = %s.\n", c, d.mnt, d.fs);
  }
  return 0;
}

int test_program_test_disk(const tTestIdeDev* tab, int pos) {
  // pos is the scan's slot and also gives the drive letter: 2 is /dev/hdc.
  if (!tab || pos < 0 || pos > 3) {
    COM_DBG("index is out of range.\n");
    return -1;
  }
  const tTestIdeDev& d = tab[pos];
  const char c = static_cast<char>('a' + pos);
  if (d.kind != 1) {
    COM_DBG("This is not Harddisk type.\n");
    return -1;
  }
  if (strnlen(d.model, sizeof d.model) < 2) {
    COM_DBG("Error! /dev/hd%c has wrong model name \"%s\"!\n", c, d.model);
    return -1;
  }
  // At least two characters are asked for, so an empty field fails, and so does a partition
  // mounted at "/".
  if (strnlen(d.mnt, sizeof d.mnt) < 2) {
    COM_DBG("Error! /dev/hd%c has wrong mount point \"%.16s\"!\n", c, d.mnt);
    return -1;
  }
  if (strnlen(d.fs, sizeof d.fs) < 2) {
    COM_DBG("Error! /dev/hd%c has wrong filesystem \"%.16s\"!\n", c, d.fs);
    return -1;
  }
  // be32 fixes the byte order in the file, whatever the processor's own.
  be32 pattern[kDiskWords];
  pattern[0] = 0x55555555u;
  pattern[1] = 0xAAAAAAAAu;
  // One bit set per word, from pattern[2] = 1 to pattern[33] = 0x80000000, so each bit position is
  // written alone once.
  for (int i = 0; i < 32; ++i) pattern[2 + i] = 1u << i;
  // One byte longer than the field and zeroed, so the copy is terminated even when the field is
  // full.
  char mnt[sizeof d.mnt + 1] = {}, path[64];
  memcpy(mnt, d.mnt, sizeof d.mnt);
  snprintf(path, sizeof path, "%s/test_pattern", mnt);
  const int fd = open_on_disk(mnt, "test_pattern", O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    COM_DBG("open %s error(%d):%s.\n", path, errno, strerror(errno));
    return -1;
  }
  be32 back[kDiskWords];
  int rc = 0;
  const bool written = write_full(fd, pattern, sizeof pattern) == 0;
  // Pushes the pattern out to the disk before it is read back.
  if (written) fsync(fd);
  if (!written) {
    COM_DBG("write error(%d):%s.\n", errno, strerror(errno));
    rc = -1;
  } else if (lseek(fd, 0, SEEK_SET) < 0) {
    COM_DBG("lseek error(%d):%s.\n", errno, strerror(errno));
    rc = -1;
  } else if (read_full(fd, back, sizeof back) != 0) {
    COM_DBG("read error(%d):%s.\n", errno, strerror(errno));
    rc = -1;
  }
  // Done on success and failure alike, after the messages above have used errno, so the test file
  // does not stay on the disk.
  close(fd);
  unlink_on_disk(mnt, "test_pattern");
  if (rc != 0) return -1;
  if (memcmp(pattern, back, sizeof back) != 0) {
    COM_DBG("write pattern doesn't match the read buf.\n");
    return -1;
  }
  COM_DBG("pattern verified successfully for /dev/hd%c.\n", c);
  return 0;
}

int test_program_is_ide_bus(int bus) {
  for (char c = 'a'; c <= 'd'; ++c) {
    char path[16];
    snprintf(path, sizeof path, "/dev/hd%c", c);
    const int fd = hal_open(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0) continue;
    int b = -1;
    // The bus number counts only when the ioctl succeeded. The descriptor is closed before the
    // result is used, so the early return leaks nothing.
    const bool hit = hal_ioctl(fd, SCSI_IOCTL_GET_BUS_NUMBER, &b) == 0 && b == bus;
    hal_close(fd);
    if (hit) return 1;
  }
  return 0;
}
