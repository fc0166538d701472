/*
 * Acts out the board's disks and optical drives behind their "/dev" nodes, with the "/proc" files
 * that describe them. An attach call turns a field map into a unit record and puts it in one
 * registry, whose mutex also guards the state that changes while a unit is attached. Opening a
 * node resolves its path to a record and a node kind; reads, writes and ioctls then work through
 * that open node, ending in an image file, a synthesized partition table, zeros, or a SCSI, MMC or
 * ATA answer. Console commands and the public functions change the same records, so open nodes see
 * a new ready state or disc at once. The device patterns and commands are registered by the first
 * attach, load or clear.
 */
#include "sim/sim_disks.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <scsi/scsi.h>
#include <scsi/scsi_ioctl.h>
#include <scsi/sg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "common/debug_print.h"
#include "hal/root_path.h"
#include "hal/hal.h"
#include "sim/board.h"
#include "sim/board_mounts.h"
#include "sim/part_table.h"
#include "sim/sim_raid.h"
#include "sim/store_console.h"
#include "sim/sim_drive_answers.h"

namespace {

// Partition 1 starts 2048 * 512 = 1,048,576 bytes into the disk. This holds for disks whose table
// is made up here; a whole-disk image goes by its own table.
constexpr uint64_t kPart1Sector = 2048;

// The SD card slot's block node, "/dev/cpesda".
constexpr const char* kSdSlotName = "cpesda";

// One attached unit. The registry and each open node share it by DiskPtr, so a unit that is
// detached or replaced stays valid until the last node on it is closed. The ready flag, disc,
// backing, ATA blocks and command log can change after the attach and are written under the
// registry lock.
struct Disk {
  std::string dev;  // "sda", "hdb", "scd0"
  bool ide = false, optical = false;
  std::string vendor, product, rev = "1.00", model;
  int bus = 0;  // 0 ata, 1 usb, 2 ieee1394
  int host = 0, channel = 0, target = 0, lun = 0;
  // With sg at -1 the unit has no generic node: resolve_node compares it with a number taken from
  // the node name, which is never negative.
  int sg = -1, port = 0;
  uint64_t size = 0;
  // How many partitions the made-up table has, 0 to 3. With 0 there is no table and the data
  // starts at byte 0 of the disk node.
  int parts = 1;
  // A whole-disk image: the file is the disk, its own table says where the
  // partitions lie.
  bool whole = false;
  uint64_t eio_from = 0;  // whole-disk images: writes reaching this byte fail with EIO (0: never)
  SimDiskBacking backing;
  // The zero_sense flag makes TEST UNIT READY report CHECK CONDITION with an all-zero sense, and
  // it is looked at before the ready flag.
  bool ready = true, zero_sense = false;
  bool sg_busy = false;    // its generic node is held open elsewhere (EBUSY)
  bool read_only = false;  // a write-protected medium
  std::string probe_host;  // the host name SCSI_IOCTL_PROBE_HOST gives, when set
  SimAta ata;           // IDE disks: identify and S.M.A.R.T. blocks
  // Kept apart from the ready flag: the MMC answers see a disc only when both are set, so a loaded
  // drive can still be made to act empty.
  bool has_disc = false;  // optical drives: the disc loaded
  SimDisc disc;
  // SCSI command blocks and the lines SIM_AtaIoctl hands back, in order of arrival. Loading a disc
  // empties the list.
  std::vector<std::string> commands;  // command bytes sent, in hex
};
using DiskPtr = std::shared_ptr<Disk>;

// The mutex is not recursive. Code that holds it must not call is_ready, resolve_node or a public
// function here that takes it, or the thread would block on itself.
struct Registry {
  std::mutex mu;
  std::vector<DiskPtr> disks;
  bool registered = false;
};

// Allocated once and never freed, so a thread still running at exit does not meet a destroyed
// mutex or list.
Registry& reg() {
  static Registry* r = new Registry;
  return *r;
}

// Failure to open is passed over without a word: the file then keeps its old content, and the
// attach or detach that caused the rewrite still succeeds.
void write_text(const char* board_path, const std::string& text) {
  // The board's /proc files are rewritten whole; no sync, they do not outlive a power cut.
  FILE* f = fopen(ROOT_ResolveForWrite(board_path).c_str(), "w");
  if (!f) return;
  fputs(text.c_str(), f);
  fclose(f);
}

// A generic node takes ioctls only; node_io refuses reads and writes on it with EINVAL.
enum NodeKind { kWhole, kPart, kGeneric };

// The state of one open node, made by disk_open and freed by disk_close. For a whole-disk image
// base and len are fixed at the open, so a table rewritten later does not move a partition node
// that is already open.
struct Ctx {
  DiskPtr disk;
  NodeKind kind;
  int part;
  off_t pos = 0;
  uint64_t base = 0, len = 0;  // whole-disk images: the node's bytes in the file
  int fd = -1;                 // ... and the image, open while the node is
};

// Base 0 lets strtoull read "0x" as hex and a leading 0 as octal. One suffix letter scales by
// powers of 1024, so "4G" is 4 << 30 = 4,294,967,296; what follows that letter is ignored, and
// text without digits gives 0.
uint64_t parse_size(const std::string& s) {
  char* end = nullptr;
  unsigned long long v = strtoull(s.c_str(), &end, 0);
  switch (end ? *end : 0) {
    case 'K': case 'k': return v << 10;
    case 'M': case 'm': return v << 20;
    case 'G': case 'g': return v << 30;
    case 'T': case 't': return v << 40;
    default: return v;
  }
}

// Gives 0 for a missing path and for a folder, which lets the attach code add it to a size without
// first asking what kind of backing it has.
uint64_t file_size(const std::string& host_path) {
  struct stat st;
  return stat(host_path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : 0;
}

// The table a whole-disk image carries now (the tools rewrite it).
std::vector<SimPart> whole_parts(const Disk& d) {
  std::vector<SimPart> parts;
  std::vector<uint8_t> buf(kSimPartTableBytes);
  int fd = open(d.backing.host_path.c_str(), O_RDONLY | O_CLOEXEC);
  // An image that cannot be opened counts as a disk without partitions, not as an error.
  if (fd < 0) return parts;
  ssize_t n = pread(fd, buf.data(), buf.size(), 0);
  close(fd);
  // Only the bytes really read are parsed, as an image shorter than the table area gives a short
  // count.
  if (n > 0) SIM_ParsePartTable(buf.data(), static_cast<size_t>(n), d.size / 512, &parts);
  return parts;
}

// Looks the number up in the table as it is at this moment, with a fresh read of the image. On
// false *out is left as it was.
bool whole_part(const Disk& d, int n, SimPart* out) {
  for (const SimPart& p : whole_parts(d))
    if (p.number == n) {
      *out = p;
      return true;
    }
  return false;
}

// Read again at each call, so a changed setting takes effect at the next open. A unit with sg 2 is
// "/dev/sgc" under "letters" and "/dev/sg2" otherwise.
bool letters_naming() { return SIM_Setting("disk.sg_names") == "letters"; }

// Sectors of partition n (1-based) and its first sector.
void part_range(const Disk& d, int n, uint64_t* first, uint64_t* count) {
  // Partition 1 takes the size of its image and the others share the rest evenly. With a 1 GiB
  // disk (2,097,152 sectors), three partitions and a 100 MiB image, partition 1 is 204,800 sectors
  // at 2048, and the others get (2,097,152 - 2048 - 204,800) / 2 = 945,152 each, at 206,848 and
  // 1,152,000.
  uint64_t total = d.size / 512;
  // Without an image the room after sector 2048 is split evenly. This divides by parts, so callers
  // come here only for disks with at least one partition.
  uint64_t p1 = d.backing.kind == SimDiskBacking::kImage ? file_size(d.backing.host_path) / 512
                                                         : (total > kPart1Sector ? (total - kPart1Sector) / d.parts : 0);
  // An image larger than the declared disk is cut to the room there is, which keeps the
  // subtraction below from wrapping.
  if (total < kPart1Sector + p1) p1 = total > kPart1Sector ? total - kPart1Sector : 0;
  uint64_t rest = total > kPart1Sector + p1 ? total - kPart1Sector - p1 : 0;
  uint64_t other = d.parts > 1 ? rest / (d.parts - 1) : 0;
  *first = n == 1 ? kPart1Sector : kPart1Sector + p1 + other * (n - 2);
  *count = n == 1 ? p1 : other;
}

// Makes the boot sector afresh from part_range at each read, so nothing has to be stored. Entries
// are 16 bytes from offset 446, and the clamp to three partitions in SIM_DiskAttach keeps them
// clear of the signature at 510. The start and the count are written little-endian: sector 2048
// becomes 00 08 00 00.
void build_mbr(const Disk& d, unsigned char* mbr) {
  memset(mbr, 0, 512);
  for (int n = 1; n <= d.parts; ++n) {
    uint64_t first, count;
    part_range(d, n, &first, &count);
    unsigned char* e = mbr + 446 + 16 * (n - 1);
    e[4] = 0x83;
    for (int b = 0; b < 4; ++b) {
      e[8 + b] = static_cast<unsigned char>(first >> (8 * b));
      e[12 + b] = static_cast<unsigned char>(count >> (8 * b));
    }
  }
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
}

// Works from the device name alone and relies on valid_dev having passed it. IDE units go two to a
// major, 64 minors apart: "hdd" is index 3, so major 22, minor 64. SCSI disks go sixteen to a
// major, 16 minors apart: "sdb" is 8,16 and "sdr", index 17, is 65,16.
int dev_major_minor(const Disk& d, int* major, int* minor) {
  if (d.optical && !d.ide) {
    *major = 11;
    *minor = atoi(d.dev.c_str() + (d.dev[0] == 's' && d.dev[1] == 'r' ? 2 : 3));
    return 0;
  }
  int i = d.dev[2] - 'a';
  if (d.ide) {
    static const int kIdeMajors[] = {3, 22, 33, 34};
    *major = kIdeMajors[(i / 2) % 4];
    *minor = (i % 2) * 64;
  } else {
    *major = i < 16 ? 8 : 65;
    *minor = 16 * (i % 16);
  }
  return 0;
}

// The board's /proc files for the units attached now. Called with the registry lock held.
void write_proc_locked(const Registry& r) {
  // Sizes go out in 1 KiB blocks, hence bytes / 1024 for the disk and sectors / 2 for its
  // partitions.
  std::string parts = "major minor  #blocks  name\n\n";
  for (const DiskPtr& d : r.disks) {
    if (d->optical) continue;
    int ma, mi;
    dev_major_minor(*d, &ma, &mi);
    char line[96];
    snprintf(line, sizeof(line), "%4d  %7d %10llu %s\n", ma, mi, (unsigned long long)(d->size / 1024),
             d->dev.c_str());
    parts += line;
    // Reads the image file while the registry lock is held. That works because whole_parts takes
    // no lock of its own.
    for (const SimPart& p : d->whole ? whole_parts(*d) : std::vector<SimPart>()) {
      snprintf(line, sizeof(line), "%4d  %7d %10llu %s%d\n", ma, mi + p.number, (unsigned long long)(p.count / 2),
               d->dev.c_str(), p.number);
      parts += line;
    }
    // Runs zero times for a whole-disk image, whose partitions were listed from its own table just
    // above.
    for (int n = 1; n <= (d->whole ? 0 : d->parts); ++n) {
      uint64_t first, count;
      part_range(*d, n, &first, &count);
      snprintf(line, sizeof(line), "%4d  %7d %10llu %s%d\n", ma, mi + n, (unsigned long long)(count / 2),
               d->dev.c_str(), n);
      parts += line;
    }
  }
  write_text("/proc/partitions", parts);
  // Goes through all eight IDE letters, not just the attached ones, so that the folder of a
  // detached unit disappears as well.
  for (char c = 'a'; c <= 'h'; ++c) {
    std::string dir = std::string("/proc/ide/hd") + c;
    auto it = std::find_if(r.disks.begin(), r.disks.end(),
                           [&](const DiskPtr& d) { return d->ide && d->dev[2] == c; });
    if (it == r.disks.end()) {
      // The files go first, since a directory must be empty before it can be removed.
      for (const char* f : {"/driver", "/model", "/media", "/identify", "/smart_values"}) ROOT_Unlink((dir + f).c_str());
      ROOT_Rmdir(dir.c_str());
      continue;
    }
    const Disk& d = **it;
    ROOT_Mkdir("/proc/ide", 0755);
    ROOT_Mkdir(dir.c_str(), 0755);
    write_text((dir + "/driver").c_str(), d.optical ? "ide-cdrom version 4.61\n" : "ide-disk version 1.18\n");
    write_text((dir + "/model").c_str(), d.model + "\n");
    write_text((dir + "/media").c_str(), d.optical ? "cdrom\n" : "disk\n");
    if (!d.optical) {
      write_text((dir + "/identify").c_str(), SIM_AtaProcText(d.ata.identify));
      write_text((dir + "/smart_values").c_str(), SIM_AtaProcText(d.ata.values));
    }
  }
}

// An exact match on the name, null when there is none. The caller holds the registry lock; the
// returned pointer keeps the unit alive after the lock is released.
DiskPtr find_locked(const Registry& r, const std::string& dev) {
  for (const DiskPtr& d : r.disks)
    if (d->dev == dev) return d;
  return nullptr;
}

// Which unit and node a board path names; -errno when the stand-in has none.
int resolve_node(const char* path, DiskPtr* disk, NodeKind* kind, int* part) {
  // ENOENT means the path is no "/dev/" name or does not fit the generic naming in force; ENXIO
  // means the name is well formed for a node but no unit answers to it. The outputs are set only
  // when 0 is returned.
  std::string p = path;
  if (p.rfind("/dev/", 0) != 0) return -ENOENT;
  std::string name = p.substr(5);
  Registry& r = reg();
  std::lock_guard<std::mutex> lk(r.mu);
  if (name.rfind("sg", 0) == 0 && name.size() > 2) {
    bool letters = letters_naming();
    std::string rest = name.substr(2);
    int num = -1;
    if (isdigit(static_cast<unsigned char>(rest[0]))) {
      // Only one of the two naming schemes exists at a time; a name from the other fails like a
      // missing node file.
      if (letters) return -ENOENT;
      num = atoi(rest.c_str());
    } else {
      if (!letters || rest.size() != 1 || rest[0] < 'a' || rest[0] > 'z') return -ENOENT;
      num = rest[0] - 'a';
    }
    for (const DiskPtr& d : r.disks)
      if (!d->ide && d->sg == num) {
        *disk = d;
        *kind = kGeneric;
        *part = 0;
        return 0;
      }
    return -ENXIO;
  }
  // The full name is tried before any splitting, so that "scd0" is found as a drive and not taken
  // for a partition.
  if (DiskPtr d = find_locked(r, name)) {
    *disk = d;
    *kind = kWhole;
    *part = 0;
    return 0;
  }
  // A partition node: "sda1", "hdb3".
  if ((name.size() >= 4 && (name[0] == 's' || name[0] == 'h') && name[1] == 'd') || name.rfind(kSdSlotName, 0) == 0) {
    // The first digit parts the disk name from the partition number: "cpesda1" gives "cpesda" and
    // 1.
    size_t digits = name.find_first_of("0123456789");
    if (digits != std::string::npos) {
      DiskPtr d = find_locked(r, name.substr(0, digits));
      int n = atoi(name.c_str() + digits);
      SimPart wp;
      // For a whole-disk image the number must be in its table now; for other disks it must lie
      // between 1 and parts.
      if (d && !d->optical && (d->whole ? whole_part(*d, n, &wp) : n >= 1 && n <= d->parts)) {
        *disk = d;
        *kind = kPart;
        *part = n;
        return 0;
      }
    }
  }
  return -ENXIO;
}

// Counts attempts, including opens that fail. Relaxed order is enough, as no other data depends on
// the counter.
std::atomic<uint64_t> g_opens{0};

// Refusals come back as -errno and leave *ctx unset. On success the context belongs to the opener
// until disk_close.
int disk_open(void*, const char* path, int flags, int, void** ctx) {
  g_opens.fetch_add(1, std::memory_order_relaxed);
  DiskPtr d;
  NodeKind kind;
  int part;
  int rc = resolve_node(path, &d, &kind, &part);
  if (rc < 0) return rc;
  if (kind == kGeneric && d->sg_busy) return -EBUSY;
  // Write protection is enforced here only, at the open; node_io has no check of its own. The
  // generic node is let through, since scsi_command turns down a disk's READ(10) and WRITE(10) on
  // it.
  if (kind != kGeneric && d->read_only && (flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  Ctx* c = new Ctx{d, kind, part};
  if (d->whole) {
    // Starts out as the entire disk; for a partition node whole_part overwrites it with the entry
    // from the table.
    SimPart p{0, 0, d->size / 512};
    // Checked again although resolve_node found the partition, because the table is reread and may
    // have been rewritten in between.
    if (kind == kPart && !whole_part(*d, part, &p)) {
      delete c;
      return -ENXIO;
    }
    c->base = p.first * 512;
    c->len = p.count * 512;
    c->fd = open(d->backing.host_path.c_str(), O_RDWR | O_CLOEXEC);
    // An image file that cannot be written is still opened for reading. When this fails too, fd
    // stays -1 and node_io answers EIO.
    if (c->fd < 0) c->fd = open(d->backing.host_path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  *ctx = c;
  return 0;
}

void disk_close(void* ctx) {
  Ctx* c = static_cast<Ctx*>(ctx);
  if (c->fd >= 0) close(c->fd);
  delete c;
}

// Takes the registry lock itself, so it must not be called with the lock held.
bool is_ready(const Disk& d) {
  Registry& r = reg();
  std::lock_guard<std::mutex> lk(r.mu);
  return d.ready;
}

// The size that bounds reads and writes and that SEEK_END and the size ioctls use. For a
// whole-disk image it is the length noted at the open.
uint64_t node_bytes(const Ctx& c) {
  if (c.disk->whole) return c.len;
  if (c.kind == kPart) {
    uint64_t first, count;
    part_range(*c.disk, c.part, &first, &count);
    return count * 512;
  }
  return c.disk->size;
}

// Bytes of one node at an offset: the MBR, partition 1's data, zeros elsewhere.
ssize_t node_io(Ctx& c, void* rbuf, const void* wbuf, size_t len) {
  // Exactly one of rbuf and wbuf is set, and that decides the direction. Returns the bytes moved,
  // 0 at or past the end, or -errno; the position advances only on success.
  const Disk& d = *c.disk;
  if (!is_ready(d)) return -ENOMEDIUM;
  if (c.kind == kGeneric) return -EINVAL;
  uint64_t size = node_bytes(c);
  uint64_t pos = static_cast<uint64_t>(c.pos);
  if (pos >= size) return 0;
  // A transfer across the end is shortened: 4096 bytes asked at 1,048,064 of a 1,048,576-byte node
  // become 512.
  len = static_cast<size_t>(std::min<uint64_t>(len, size - pos));
  if (d.whole) {
    if (c.fd < 0) return -EIO;
    off_t at = static_cast<off_t>(c.base + pos);
    // The limit is counted from the start of the disk, so it strikes at the same place through a
    // partition node. With a limit of 1,048,576 a 512-byte write at 1,048,064 ends exactly on it
    // and passes, while the next one fails with nothing written. Reads are not affected.
    if (wbuf && d.eio_from && c.base + pos + len > d.eio_from) return -EIO;
    ssize_t n = wbuf ? pwrite(c.fd, wbuf, len, at) : pread(c.fd, rbuf, len, at);
    if (n < 0) return -errno;
    if (rbuf && static_cast<size_t>(n) < len) memset(static_cast<char*>(rbuf) + n, 0, len - n);  // sparse tail
    c.pos += static_cast<off_t>(len);
    return static_cast<ssize_t>(len);
  }
  // From here on the disk is put together from pieces: the made-up table, the data of partition 1
  // at its offset, and zeros for the rest.
  uint64_t data_off = 0, data_len = 0;  // where partition 1's data lies in this node
  bool whole_data = c.kind == kWhole && d.parts == 0;
  if (whole_data || (c.kind == kPart && c.part == 1)) {
    data_len = size;
  } else if (c.kind == kWhole) {
    uint64_t first, count;
    part_range(d, 1, &first, &count);
    data_off = first * 512;
    data_len = d.parts ? count * 512 : 0;
  }
  // Zeros come first and the pieces are laid over them, so areas without backing read as blank.
  if (rbuf) memset(rbuf, 0, len);
  // The table shows on the whole-disk node only, and only to reads; a write to this sector lies
  // outside the data range and is dropped.
  if (c.kind == kWhole && d.parts > 0 && pos < 512 && rbuf) {
    unsigned char mbr[512];
    build_mbr(d, mbr);
    memcpy(rbuf, mbr + pos, std::min<size_t>(len, 512 - pos));
  }
  // The overlap of the request with the data of partition 1. A 4096-byte read at 1,046,528 on the
  // disk node, with the data at 1,048,576, gives a = 1,048,576 and b = 1,050,624: 2048 bytes from
  // image offset 0 land at buffer offset 2048.
  uint64_t a = std::max(pos, data_off), b = std::min(pos + len, data_off + data_len);
  // A folder or a disk without backing has no bytes to serve: its reads stay zero, and its writes
  // are reported as done without being kept.
  if (a < b && d.backing.kind == SimDiskBacking::kImage) {
    int fd = open(d.backing.host_path.c_str(), (wbuf ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) return -errno;
    ssize_t n = wbuf ? pwrite(fd, static_cast<const char*>(wbuf) + (a - pos), b - a, a - data_off)
                     : pread(fd, static_cast<char*>(rbuf) + (a - pos), b - a, a - data_off);
    // Saved before close, which may overwrite errno.
    int err = errno;
    close(fd);
    if (n < 0) return -err;
  }
  c.pos += static_cast<off_t>(len);
  return static_cast<ssize_t>(len);
}

ssize_t disk_read(void* ctx, void* buf, size_t len) { return node_io(*static_cast<Ctx*>(ctx), buf, nullptr, len); }
ssize_t disk_write(void* ctx, const void* buf, size_t len) {
  return node_io(*static_cast<Ctx*>(ctx), nullptr, buf, len);
}

// Fixed-width INQUIRY text: padded with blanks, cut at n, no terminating zero.
void pad_copy(unsigned char* out, const std::string& s, size_t n) {
  memset(out, ' ', n);
  memcpy(out, s.data(), std::min(n, s.size()));
}

// Reports a failed command in the header while the ioctl itself still returns 0. The sense is 18
// bytes in fixed format: 10 in byte 7 counts the bytes after it, the key is in byte 2, and asc and
// ascq are in bytes 12 and 13. It is cut to the caller's sense buffer, and sb_len_wr tells how
// much was stored.
void set_sense(sg_io_hdr_t* h, unsigned key, unsigned asc, unsigned ascq) {
  unsigned char sense[18] = {0x70, 0, static_cast<unsigned char>(key), 0, 0, 0, 0, 10, 0, 0, 0, 0,
                             static_cast<unsigned char>(asc), static_cast<unsigned char>(ascq)};
  h->status = 0x02;  // CHECK CONDITION
  h->masked_status = CHECK_CONDITION;
  h->driver_status = 0x08;  // DRIVER_SENSE
  h->info |= SG_INFO_CHECK;
  size_t n = std::min<size_t>(h->mx_sb_len, sizeof(sense));
  if (h->sbp && n) memcpy(h->sbp, sense, n);
  h->sb_len_wr = static_cast<unsigned char>(n);
}

std::string hex_bytes(const unsigned char* p, int n) {
  std::string s;
  char b[4];
  for (int i = 0; i < n; ++i) {
    snprintf(b, sizeof(b), i ? " %02x" : "%02x", p[i]);
    s += b;
  }
  return s;
}

// The allocation length a command block carries.
unsigned alloc_len(const unsigned char* cdb, int len) {
  // This command has no allocation length field, so the length of its answer is given as a fixed
  // 8. For the others the place of the field depends on the length of the block: byte 4 in a
  // six-byte one, otherwise bytes 7 and 8, or 8 and 9 for 0xAD.
  if (cdb[0] == 0x25) return 8;
  if (len == 6) return cdb[4];
  if (len >= 12 && cdb[0] == 0xAD) return (cdb[8] << 8) | cdb[9];
  return (cdb[7] << 8) | cdb[8];
}

// An optical drive's answer to the MMC queries, cut to the allocation.
void mmc_command(Disk& d, sg_io_hdr_t* h) {
  std::vector<unsigned char> answer;
  int refused;
  {
    // The lock covers both the copy of the disc and the answer, so a load or an eject from another
    // thread cannot fall in between.
    Registry& r = reg();
    std::lock_guard<std::mutex> lk(r.mu);
    SimDisc disc = d.disc;
    refused = SIM_MmcAnswer(d.has_disc && d.ready ? &disc : nullptr, h->cmdp, h->cmd_len, &answer);
  }
  // A refusal carries the sense key above the low byte and the additional code in it: 0x023A gives
  // key 2, code 0x3A.
  if (refused) {
    set_sense(h, static_cast<unsigned>(refused >> 8), static_cast<unsigned>(refused & 0xff), 0);
    return;
  }
  // The smallest of the caller's buffer, the allocation in the command and the answer. With 2048
  // for the first two and an answer of 34 bytes, 34 are copied and resid is 2014.
  size_t n = std::min<size_t>({h->dxfer_len, alloc_len(h->cmdp, h->cmd_len), answer.size()});
  if (h->dxferp && n) memcpy(h->dxferp, answer.data(), n);
  h->resid = static_cast<int>(h->dxfer_len - n);
}

// One sector of a node at an LBA, the RAID controller's mailbox in between.
int sector_io(Ctx& c, uint32_t lba, uint8_t* rbuf, const uint8_t* wbuf) {
  // Lets the RAID code read plain sectors of this node from inside its own call, past the mailbox.
  // The position is put back, so the detour does not show.
  SimSectorReader disk = [&c](uint32_t at, uint8_t* out) {
    off_t keep = c.pos;
    c.pos = static_cast<off_t>(at) * 512;
    ssize_t n = node_io(c, out, nullptr, 512);
    c.pos = keep;
    return n == 512 ? 0 : -1;
  };
  int rc = wbuf ? SIM_RaidSectorWrite(c.disk->dev, lba, wbuf, disk) : SIM_RaidSectorRead(c.disk->dev, lba, rbuf, disk);
  // Zero means the RAID code did not take the sector and the disk serves it. A positive value
  // means it did, so nothing more is done; a negative one is an error.
  if (rc != 0) return rc < 0 ? rc : 0;
  // Sector commands name their own address and must not move the position that plain reads, writes
  // and seeks use. The LBA counts from the start of the node, so on a partition node it is
  // relative to the partition.
  off_t keep = c.pos;
  c.pos = static_cast<off_t>(lba) * 512;
  ssize_t n = node_io(c, rbuf, wbuf, 512);
  c.pos = keep;
  // A sector past the end of the node gives a count of 0, which becomes EIO here.
  return n == 512 ? 0 : n < 0 ? static_cast<int>(n) : -EIO;
}

// READ(10) and WRITE(10) of whole sectors.
int rw10(Ctx& c, sg_io_hdr_t* h) {
  // The address (bytes 2 to 5) and the count (bytes 7 and 8) are big-endian, in sectors of 512
  // bytes.
  const unsigned char* cdb = h->cmdp;
  uint32_t lba = static_cast<uint32_t>(cdb[2]) << 24 | cdb[3] << 16 | cdb[4] << 8 | cdb[5];
  unsigned count = cdb[7] << 8 | cdb[8];
  bool write = cdb[0] == 0x2A;
  // The buffer must hold the full count before any sector moves, as the loop below does not look
  // at its size again.
  if (!h->dxferp || h->dxfer_len < count * 512u) {
    set_sense(h, 0x05, 0x24, 0x00);  // ILLEGAL REQUEST, invalid field
    return 0;
  }
  // Goes one sector at a time so that each passes the RAID mailbox. When one fails, the sectors
  // before it have already been transferred.
  for (unsigned i = 0; i < count; ++i) {
    uint8_t* p = static_cast<uint8_t*>(h->dxferp) + 512 * i;
    int rc = write ? sector_io(c, lba + i, nullptr, p) : sector_io(c, lba + i, p, nullptr);
    if (rc < 0) {
      set_sense(h, 0x03, write ? 0x0C : 0x11, 0x00);  // MEDIUM ERROR
      return 0;
    }
  }
  return 0;
}

// Negative returns are kept for a malformed header and for the failure the RAID code scripts.
// Other refusals are left in the header as sense data with a return of 0, so callers must look at
// both.
int scsi_command(Ctx& c, sg_io_hdr_t* h) {
  Disk& d = *c.disk;
  if (!h || h->interface_id != 'S' || !h->cmdp || h->cmd_len < 6) return -EINVAL;
  // Cleared first, because callers may reuse a header and an old status would look like a new
  // failure.
  h->status = h->masked_status = h->host_status = h->driver_status = 0;
  h->sb_len_wr = 0;
  h->info = 0;
  h->resid = 0;
  const unsigned char* cdb = h->cmdp;
  {
    Registry& r = reg();
    std::lock_guard<std::mutex> lk(r.mu);
    // Logged before the command is judged, so refused commands show up in SIM_DiskCommands as
    // well.
    d.commands.push_back(hex_bytes(cdb, h->cmd_len));
  }
  bool ready = is_ready(d);
  switch (cdb[0]) {
    // Answered whatever the ready state, so a drive without a medium can still be identified.
    case 0x12: {  // INQUIRY
      unsigned char data[96] = {};
      data[0] = d.optical ? 0x05 : 0x00;
      data[1] = d.bus == 1 || d.optical ? 0x80 : 0x00;  // removable
      data[2] = 0x05;
      data[3] = 0x02;
      // The additional length counts the bytes after this one: 96 - 5 = 91.
      data[4] = sizeof(data) - 5;
      pad_copy(data + 8, d.vendor, 8);
      pad_copy(data + 16, d.product, 16);
      pad_copy(data + 32, d.rev, 4);
      size_t n = std::min<size_t>({h->dxfer_len, cdb[4], sizeof(data)});
      if (h->dxferp) memcpy(h->dxferp, data, n);
      h->resid = static_cast<int>(h->dxfer_len - n);
      return 0;
    }
    case 0x28:  // READ(10)
    case 0x2A:  // WRITE(10)
      if (d.optical) {
        mmc_command(d, h);
        return 0;
      }
      // Fails the ioctl itself, not the command, so the caller gets no sense data.
      if (SIM_RaidFailSg(d.dev)) return -EIO;
      if (!ready) set_sense(h, 0x02, 0x3A, 0x00);
      else if (c.kind == kGeneric) set_sense(h, 0x05, 0x20, 0x00);
      else return rw10(c, h);
      return 0;
    case 0x00:  // TEST UNIT READY
      // Comes before the ready test, so the scripted empty sense wins even with no medium in the
      // drive.
      if (d.zero_sense) set_sense(h, 0, 0, 0);
      else if (!ready) set_sense(h, 0x02, 0x3A, 0x00);  // NOT READY, medium not present
      return 0;
    default:
      if (d.optical) mmc_command(d, h);
      else set_sense(h, 0x05, 0x20, 0x00);  // ILLEGAL REQUEST, invalid command
      return 0;
  }
}

// The order of the tests matters: seeks first, then requests allowed without an argument, the task
// file, the ATA emulation for IDE disks, the block requests, and last the SCSI ones. A request
// that a stage does not take falls through to the next.
int disk_ioctl(void* ctx_in, unsigned long req, void* arg) {
  Ctx& c = *static_cast<Ctx*>(ctx_in);
  Disk& d = *c.disk;
  if (req == kHalReqLseek) {
    HalSeek* s = static_cast<HalSeek*>(arg);
    off_t base = s->whence == SEEK_SET ? 0 : s->whence == SEEK_CUR ? c.pos : static_cast<off_t>(node_bytes(c));
    // The line above treats an unknown whence like SEEK_END, so it has to be turned away here
    // before that base is used.
    if (s->whence != SEEK_SET && s->whence != SEEK_CUR && s->whence != SEEK_END) return -EINVAL;
    if (base + s->offset < 0) return -EINVAL;
    // A position past the end is allowed; the next read or write there returns 0.
    s->result = c.pos = base + s->offset;
    return 0;
  }
  // The buffer flush and a bare drive command take no argument block.
  if ((req == BLKFLSBUF || req == HDIO_DRIVE_CMD) && !arg) return c.kind == kGeneric || d.optical ? -ENOTTY : 0;
  // The requests from here on read or write through arg.
  if (!arg) return -EFAULT;
  bool scsi = !d.ide;
  if (req == HDIO_DRIVE_TASKFILE && !d.optical && c.kind != kGeneric) {
    // One-sector reads and writes by the task file, as the RAID code falls back to.
    struct TaskSector {
      // The sector data follows the request header directly in the caller's block, which is the
      // layout this struct stands for.
      ide_task_request_t req;
      uint8_t data[512];
    };
    TaskSector* t = static_cast<TaskSector*>(arg);
    uint8_t cmd = t->req.io_ports[7];
    // Only single-sector transfers are taken here; other task files go on to the stages below.
    // This must run before the registry lock is taken further down, since sector_io gets to
    // is_ready, which takes it.
    if ((cmd == 0x20 || cmd == 0x30) && t->req.io_ports[2] == 1) {
      // A 28-bit address: ports 3, 4 and 5 from the low byte up, then the low four bits of port 6.
      // Ports 0x10, 0x27, 0x00, 0xE0 give 0x2710 = sector 10,000; the high bits of port 6 are
      // masked off.
      uint32_t lba = t->req.io_ports[3] | t->req.io_ports[4] << 8 | t->req.io_ports[5] << 16 |
                     static_cast<uint32_t>(t->req.io_ports[6] & 0x0f) << 24;
      return cmd == 0x30 ? sector_io(c, lba, nullptr, t->data) : sector_io(c, lba, t->data, nullptr);
    }
  }
  if (d.ide && !d.optical) {
    Registry& r = reg();
    // SIM_AtaIoctl works on the unit's ATA blocks, which SIM_DiskSetTemperature changes under the
    // same lock.
    std::lock_guard<std::mutex> lk(r.mu);
    std::string line;
    int rc = SIM_AtaIoctl(&d.ata, req, arg, &line);
    if (!line.empty()) d.commands.push_back(line);
    // A result of 1 means the request is not one for the ATA code, and the common requests below
    // get their turn.
    if (rc != 1) return rc;
  }
  switch (req) {
    case BLKGETSIZE64:
      if (c.kind == kGeneric) return -ENOTTY;
      *static_cast<uint64_t*>(arg) = node_bytes(c);
      return 0;
    case BLKGETSIZE:
      if (c.kind == kGeneric) return -ENOTTY;
      *static_cast<unsigned long*>(arg) = node_bytes(c) / 512;
      return 0;
    case HDIO_GETGEO: {
      // Only a whole-disk image can be partitioned, so only it has a geometry.
      if (!d.whole || c.kind == kGeneric) return -EINVAL;
      hd_geometry* g = static_cast<hd_geometry*>(arg);
      g->heads = 255;
      g->sectors = 63;
      // Cylinders of 255 * 63 = 16,065 sectors: an 8 GiB disk has 16,777,216 / 16,065 = 1044 of
      // them. The cap keeps larger disks from wrapping in the 16-bit field.
      g->cylinders = static_cast<unsigned short>(std::min<uint64_t>(d.size / 512 / (255 * 63), 65535));
      // The first sector of the partition, or 0 on the disk node.
      g->start = c.base / 512;
      return 0;
    }
    case BLKSSZGET:
      if (!d.whole || c.kind == kGeneric) return -EINVAL;
      *static_cast<int*>(arg) = 512;
      return 0;
    case HDIO_GET_IDENTITY: {
      if (d.optical) return -EINVAL;
      unsigned char id[512] = {};
      // The IDE driver hands the model out in reading order, trailing blanks cut.
      memcpy(id + 54, d.model.data(), std::min<size_t>(40, d.model.size()));
      memcpy(arg, id, sizeof(id));
      return 0;
    }
  }
  // IDE units end here; the generic and SCSI requests below are for the others.
  if (!scsi) return -EINVAL;
  switch (req) {
    case SG_GET_VERSION_NUM:
      *static_cast<int*>(arg) = static_cast<int>(SIM_SettingInt("disk.sg_version", 30536));
      return 0;
    case SG_IO:
      return scsi_command(c, static_cast<sg_io_hdr_t*>(arg));
    case SCSI_IOCTL_GET_BUS_NUMBER:
      *static_cast<int*>(arg) = d.host;
      return 0;
    case SCSI_IOCTL_GET_IDLUN: {
      int* w = static_cast<int*>(arg);
      // One byte each, from the low end: target, LUN, channel, host. Host 2, target 1 with the
      // rest 0 gives 0x02000001.
      w[0] = (d.target & 0xff) | ((d.lun & 0xff) << 8) | ((d.channel & 0xff) << 16) | ((d.host & 0xff) << 24);
      w[1] = d.host + 1;
      return 0;
    }
    case SCSI_IOCTL_PROBE_HOST: {
      static const char* const kNames[] = {"ahci", "SCSI emulation for USB Mass Storage devices",
                                           "SCSI emulation for IEEE-1394 SBP-2 Devices"};
      const char* name = d.probe_host.empty() ? kNames[d.bus] : d.probe_host.c_str();
      // The first word of arg is the size of the buffer on the way in, so it must be read before
      // the name is copied over it. A name that does not fit is cut and then has no terminating
      // zero.
      unsigned len = *static_cast<unsigned*>(arg);
      size_t n = std::min<size_t>(len, strlen(name) + 1);
      memcpy(arg, name, n);
      // Returns 1, not 0, on success.
      return 1;
    }
    case kHalScsiIoctlGetPortNr:
      *static_cast<int*>(arg) = d.port;
      return 0;
  }
  return -EINVAL;
}

const HalDeviceOps kDiskOps = {"disk", disk_open, disk_ioctl, disk_read, disk_write, nullptr, disk_close};

// Declared ahead because ensure_registered hands these to the console before they are defined.
int cmd_attach(const std::vector<std::string>& a, std::vector<std::string>* reply);
int cmd_detach(const std::vector<std::string>& a, std::vector<std::string>* reply);
int cmd_ready(const std::vector<std::string>& a, std::vector<std::string>* reply);
int cmd_list(const std::vector<std::string>& a, std::vector<std::string>* reply);
int cmd_figures(const std::vector<std::string>& a, std::vector<std::string>* reply);
int cmd_load(const std::vector<std::string>& a, std::vector<std::string>* reply);
int cmd_eject(const std::vector<std::string>& a, std::vector<std::string>* reply);
int cmd_temp(const std::vector<std::string>& a, std::vector<std::string>* reply);

// May be called any number of times; the flag lets the registration run once. It is set under the
// lock, which is released before the calls below so that they run without it.
void ensure_registered() {
  Registry& r = reg();
  {
    std::lock_guard<std::mutex> lk(r.mu);
    if (r.registered) return;
    r.registered = true;
  }
  // The patterns are wider than what valid_dev accepts: an "nst" or "nosst" name reaches
  // disk_open, finds no unit and gets ENXIO.
  for (const char* p : {"/dev/sd*", "/dev/hd*", "/dev/sg*", "/dev/scd*", "/dev/sr*", "/dev/nst*", "/dev/nosst*",
                        "/dev/cpesda*"})
    HAL_RegisterDevice(p, &kDiskOps, nullptr);
  SIM_RegisterCommand("disk-attach", "attach the disk declared as disk.N", cmd_attach);
  SIM_RegisterCommand("disk-detach", "detach a disk (DEV: sda, hdb, scd0 ...)", cmd_detach);
  SIM_RegisterCommand("disk-notready", "make a disk not ready (no medium)", cmd_ready);
  SIM_RegisterCommand("disk-ready", "make a disk ready again", cmd_ready);
  SIM_RegisterCommand("disk-list", "list the attached disks", cmd_list);
  SIM_RegisterCommand("disk-figures",
                      "MOUNTPOINT TOTAL FREE INODES: statfs figures of a mount (bytes, K/M/G/T; TOTAL 0 drops them)",
                      cmd_figures);
  SIM_RegisterCommand("disk-load", "DEV KEY=VALUE...: load a disc fixture into an optical drive", cmd_load);
  SIM_RegisterCommand("disk-eject", "DEV: eject the disc of an optical drive", cmd_eject);
  SIM_RegisterCommand("disk-temp", "DEV DEGREES: the temperature an IDE disk reports", cmd_temp);
  SIM_RaidRegister();
  SIM_RegisterStoreCommands();
}

// The gate for names: later code reads the letter at index 2 or the number after the prefix
// without checking again. IDE stops at "hdh", matching the eight letters that write_proc_locked
// goes through.
bool valid_dev(const std::string& dev) {
  if (dev.size() == 3 && (dev[0] == 's' || dev[0] == 'h') && dev[1] == 'd')
    return dev[0] == 's' ? (dev[2] >= 'a' && dev[2] <= 'z') : (dev[2] >= 'a' && dev[2] <= 'h');
  auto numbered = [&](const char* pre) {
    size_t n = strlen(pre);
    return dev.size() > n && dev.compare(0, n, pre) == 0 &&
           dev.find_first_not_of("0123456789", n) == std::string::npos;
  };
  return numbered("scd") || numbered("sr") || dev == kSdSlotName;
}

int cmd_attach(const std::vector<std::string>& a, std::vector<std::string>* reply) {
  if (a.size() != 2) {
    reply->push_back("ERR usage: disk-attach N");
    return -1;
  }
  // The settings are read again first, so a disk declared after the start can be attached.
  SIM_ReloadSettings();
  return SIM_DiskAttachDeclared(atoi(a[1].c_str()));
}

int cmd_detach(const std::vector<std::string>& a, std::vector<std::string>* reply) {
  if (a.size() != 2) {
    reply->push_back("ERR usage: " + a[0] + " DEV");
    return -1;
  }
  return SIM_DiskDetach(a[1].c_str());
}

// Serves both "disk-ready" and "disk-notready"; the command word itself picks the state.
int cmd_ready(const std::vector<std::string>& a, std::vector<std::string>* reply) {
  if (a.size() != 2) {
    reply->push_back("ERR usage: " + a[0] + " DEV");
    return -1;
  }
  return SIM_DiskSetReady(a[1].c_str(), a[0] == "disk-ready");
}

int cmd_list(const std::vector<std::string>&, std::vector<std::string>* reply) {
  Registry& r = reg();
  std::lock_guard<std::mutex> lk(r.mu);
  for (const DiskPtr& d : r.disks)
    reply->push_back(d->dev + " " + (d->ready ? "ready " : "notready ") + d->model);
  return 0;
}

// A size word: digits with an optional K/M/G/T suffix, nothing else.
bool size_word(const std::string& w, uint64_t* out) {
  if (w.empty() || !isdigit(static_cast<unsigned char>(w[0]))) return false;
  size_t digits = w.find_first_not_of("0123456789");
  // The suffix must be the last character: "10M" passes, "10MB" does not, although parse_size
  // would take it.
  if (digits != std::string::npos && (digits + 1 != w.size() || !strchr("KkMmGgTt", w[digits]))) return false;
  *out = parse_size(w);
  return true;
}

int cmd_figures(const std::vector<std::string>& a, std::vector<std::string>* reply) {
  uint64_t total = 0, free_bytes = 0, inodes = 0;
  // As FREE may not exceed TOTAL, the form that drops the figures needs a FREE of 0 too.
  if (a.size() != 5 || a[1].empty() || a[1][0] != '/' || !size_word(a[2], &total) ||
      !size_word(a[3], &free_bytes) || !size_word(a[4], &inodes) || free_bytes > total) {
    reply->push_back("ERR usage: disk-figures MOUNTPOINT TOTAL FREE INODES (FREE <= TOTAL)");
    return -1;
  }
  return SIM_SetMountFigures(a[1].c_str(), total, free_bytes, inodes);
}

int cmd_load(const std::vector<std::string>& a, std::vector<std::string>* reply) {
  SimDiskFields f;
  for (size_t i = 2; i < a.size(); ++i) {
    // Split at the first "=", so a value may contain more of them. A key given twice keeps its
    // last value.
    size_t eq = a[i].find('=');
    if (eq == std::string::npos || eq == 0) {
      reply->push_back("ERR usage: disk-load DEV KEY=VALUE...");
      return -1;
    }
    f[a[i].substr(0, eq)] = a[i].substr(eq + 1);
  }
  if (a.size() < 2 || SIM_DiscLoad(a[1].c_str(), f) != 0) {
    reply->push_back("ERR usage: disk-load DEV KEY=VALUE... (an optical drive, fields that parse)");
    return -1;
  }
  return 0;
}

int cmd_eject(const std::vector<std::string>& a, std::vector<std::string>* reply) {
  if (a.size() != 2 || SIM_DiscEject(a[1].c_str()) != 0) {
    reply->push_back("ERR usage: disk-eject DEV (an optical drive)");
    return -1;
  }
  return 0;
}

int cmd_temp(const std::vector<std::string>& a, std::vector<std::string>* reply) {
  char* end = nullptr;
  long t = a.size() == 3 ? strtol(a[2].c_str(), &end, 10) : 0;
  // The end pointer must have reached the end of the word, so "40C" is refused and not read as 40.
  if (a.size() != 3 || !end || *end || t < -128 || t > 255 || SIM_DiskSetTemperature(a[1].c_str(), static_cast<int>(t)) != 0) {
    reply->push_back("ERR usage: disk-temp DEV DEGREES (an IDE disk)");
    return -1;
  }
  return 0;
}

}  // namespace

// The board's sync: whole-disk images reach their files; the host's caches are left alone.
void SIM_DisksFlush() {
  // The paths are gathered under the lock and synced after it is released, so a slow host disk
  // does not hold up the other users of the registry.
  std::vector<std::string> files;
  {
    Registry& r = reg();
    std::lock_guard<std::mutex> lk(r.mu);
    for (const DiskPtr& d : r.disks)
      if (d->whole && d->backing.kind == SimDiskBacking::kImage) files.push_back(d->backing.host_path);
  }
  for (const std::string& f : files) {
    int fd = open(f.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) continue;
    // A new descriptor will do: fdatasync writes out the file's dirty data whichever descriptor
    // wrote it.
    fdatasync(fd);
    close(fd);
  }
}

// Builds the record aside and puts it in the registry only at the end, so after a failure a unit
// of the same name stays attached as it was. Fields that are not given take their defaults.
int SIM_DiskAttach(const SimDiskFields& f) {
  ensure_registered();
  auto get = [&](const char* k, const std::string& def = "") {
    auto it = f.find(k);
    return it == f.end() ? def : it->second;
  };
  auto d = std::make_shared<Disk>();
  d->dev = get("dev", "sda");
  if (!valid_dev(d->dev)) {
    COM_DBG("bad disk name %s\n", d->dev.c_str());
    return -1;
  }
  d->ide = d->dev[0] == 'h';
  // The name tells for "scd" and "sr" drives; an "hd" unit is optical only with media=cdrom.
  d->optical = !d->ide ? d->dev.rfind("scd", 0) == 0 || d->dev.rfind("sr", 0) == 0 : get("media") == "cdrom";
  d->model = get("model", d->optical ? "DVD-RW DRIVE" : "STANDIN DISK");
  // The first blank parts vendor from product: "STANDIN DISK" gives "STANDIN" and "DISK". Explicit
  // vendor and product fields win.
  size_t sp = d->model.find(' ');
  // A one-word model is an ATA disk behind the SCSI layer, as libata names it.
  d->vendor = get("vendor", sp == std::string::npos ? "ATA" : d->model.substr(0, sp));
  d->product = get("product", sp == std::string::npos ? d->model : d->model.substr(sp + 1));
  d->rev = get("rev", "1.00");
  std::string bus = get("bus", "ata");
  d->bus = bus == "usb" ? 1 : bus == "ieee1394" ? 2 : 0;
  if (sscanf(get("scsi", "0:0:0:0").c_str(), "%d:%d:%d:%d", &d->host, &d->channel, &d->target, &d->lun) != 4) {
    COM_DBG("bad scsi address of %s\n", d->dev.c_str());
    return -1;
  }
  // The SD slot sits on its own bus, without a generic node.
  d->sg = d->ide || d->dev == kSdSlotName ? -1 : atoi(get("sg", "0").c_str());
  d->port = atoi(get("port", "0").c_str());
  // Held to 0 to 3 because part_range divides by it and build_mbr writes one table entry for each.
  d->parts = d->optical ? 0 : std::clamp(atoi(get("parts", "1").c_str()), 0, 3);
  std::string image = get("image"), folder = get("folder");
  d->whole = get("kind") == "whole" && !image.empty() && !d->optical;
  if (d->whole) {
    d->backing.kind = SimDiskBacking::kImage;
    d->backing.host_path = ROOT_Path(image.c_str());
    // Sparse to the declared size: the tools see the whole disk.
    uint64_t have = file_size(d->backing.host_path);
    // Without a size field the disk is as large as the image file already is.
    d->size = f.count("size") ? parse_size(get("size")) : have;
    d->eio_from = parse_size(get("eio", "0"));
    int fd = open(d->backing.host_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // The image is only ever grown, never cut: a file longer than the declared size keeps its
    // tail. The disk needs at least one 512-byte sector, so an empty new file without a size field
    // fails.
    bool ok = fd >= 0 && d->size >= 512 && (have >= d->size || ftruncate(fd, static_cast<off_t>(d->size)) == 0);
    if (fd >= 0) close(fd);
    if (!ok) {
      COM_DBG("cannot size the whole-disk image of %s\n", d->dev.c_str());
      return -1;
    }
  } else if (!image.empty()) {
    d->backing.kind = SimDiskBacking::kImage;
    d->backing.host_path = ROOT_Path(image.c_str());
  } else if (!folder.empty()) {
    d->backing.kind = SimDiskBacking::kFolder;
    d->backing.host_path = ROOT_Path(folder.c_str());
    d->backing.fstype = get("fs", "ext3");
  }
  std::string fig = get("figures");
  if (!fig.empty()) {
    unsigned long long t = 0, fr = 0, in = 0;
    // Numbers left out at the end stay 0.
    sscanf(fig.c_str(), "%llu:%llu:%llu", &t, &fr, &in);
    d->backing.fig_total = t;
    d->backing.fig_free = fr;
    d->backing.fig_inodes = in;
  }
  // The image is the content of partition 1, so the disk must also hold the 1 MiB before it. A 4
  // GiB image with one partition gives 4 GiB + 1 MiB; small images and folders get the minimum of
  // 1 GiB.
  uint64_t backing_bytes = file_size(d->backing.host_path) + (d->parts ? kPart1Sector * 512 : 0);
  if (!d->whole) d->size = f.count("size") ? parse_size(get("size")) : std::max<uint64_t>(backing_bytes, uint64_t{1} << 30);
  // An optical drive attached without an image or folder starts as having no medium; other units
  // start ready.
  d->ready = get("state", d->optical && d->backing.kind == SimDiskBacking::kNone ? "notready" : "ready") == "ready";
  d->zero_sense = get("sense") == "zero";
  d->sg_busy = get("busy") == "1" || get("busy") == "yes";
  d->read_only = get("ro") == "1" || get("ro") == "yes";
  d->probe_host = get("hostname");
  if (d->ide && !d->optical && SIM_AtaFromFields(f, d->model, &d->ata) != 0) {
    COM_DBG("bad identify or S.M.A.R.T. fields of %s\n", d->dev.c_str());
    return -1;
  }
  Registry& r = reg();
  std::lock_guard<std::mutex> lk(r.mu);
  // A unit attached under a name in use replaces the old one. Nodes open on the old one keep
  // working with its record.
  r.disks.erase(std::remove_if(r.disks.begin(), r.disks.end(), [&](const DiskPtr& x) { return x->dev == d->dev; }),
                r.disks.end());
  r.disks.push_back(d);
  write_proc_locked(r);
  return 0;
}

// Turns the settings "disk.N" and "disk.N.KEY" into the field map of SIM_DiskAttach. Returns -1
// when "disk.N" is not set.
int SIM_DiskAttachDeclared(int n) {
  std::string key = "disk." + std::to_string(n);
  std::string data = SIM_Setting(key);
  if (data.empty()) return -1;
  SimDiskFields f;
  struct stat st;
  // What lies at the path decides the field: a directory is a folder, anything else an image, even
  // a path that does not exist yet.
  f[ROOT_Stat(data.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? "folder" : "image"] = data;
  // Only the keys in this list are carried over; a new field for SIM_DiskAttach must be added here
  // before it can be declared in the settings.
  for (const char* k : {"dev", "model", "vendor", "product", "rev", "bus", "scsi", "sg", "port", "size",
                        "parts", "fs", "state", "sense", "busy", "hostname", "media", "figures", "serial", "firmware", "sectors",
                        "lba48", "smart", "temp", "kind", "eio", "packet", "status", "identify", "smart_data",
                        "smart_thresholds", "ro"}) {
    std::string v = SIM_Setting(key + "." + k);
    if (!v.empty()) f[k] = v;
  }
  // Names follow the number: disk.2 becomes "sdc". They wrap after 26, so disk.27 would be "sdb"
  // again.
  if (!f.count("dev")) f["dev"] = std::string("sd") + static_cast<char>('a' + n % 26);
  if (!f.count("sg") && f["dev"][0] == 's') f["sg"] = std::to_string(n);
  return SIM_DiskAttach(f);
}

int SIM_DisksLoad() {
  ensure_registered();
  int count = 0;
  // Gaps in the numbering are fine, and a disk that fails to attach is left out of the count
  // without stopping the others.
  for (int n = 0; n < 32; ++n)
    if (!SIM_Setting("disk." + std::to_string(n)).empty() && SIM_DiskAttachDeclared(n) == 0) ++count;
  // Comes after the attach loop, so the declared disks are in the registry when the RAID code
  // loads.
  SIM_RaidLoad();
  return count;
}

int SIM_DiskDetach(const char* dev) {
  Registry& r = reg();
  std::lock_guard<std::mutex> lk(r.mu);
  auto it = std::find_if(r.disks.begin(), r.disks.end(), [&](const DiskPtr& d) { return d->dev == dev; });
  if (it == r.disks.end()) return -1;
  // Drops the registry's share only; a node still open keeps the record until it is closed.
  r.disks.erase(it);
  write_proc_locked(r);
  return 0;
}

// Leaves the "/proc" files alone, since none of them shows readiness.
int SIM_DiskSetReady(const char* dev, bool ready) {
  Registry& r = reg();
  std::lock_guard<std::mutex> lk(r.mu);
  DiskPtr d = find_locked(r, dev);
  if (!d) return -1;
  d->ready = ready;
  return 0;
}

void SIM_DisksClear() {
  ensure_registered();
  Registry& r = reg();
  std::lock_guard<std::mutex> lk(r.mu);
  r.disks.clear();
  // The "/proc" files are rewritten only when a root directory is set.
  if (!ROOT_Dir().empty()) write_proc_locked(r);
  // Runs with the registry lock held, so it must not come back into a function here that takes the
  // lock.
  SIM_RaidClear();
}

// Tells a mount where the data behind a node lies. Returns 0 with *out filled, 1 when the path is
// not one of these devices, or -errno when the node has no unit, no medium or no data.
int SIM_DiskBackingOf(const char* board_path, SimDiskBacking* out) {
  if (!board_path || strncmp(board_path, "/dev/", 5) != 0 || !HAL_IsStandInPath(board_path)) return 1;
  DiskPtr d;
  NodeKind kind;
  int part;
  int rc = resolve_node(board_path, &d, &kind, &part);
  if (rc < 0) return rc;
  if (!is_ready(*d)) return -ENOMEDIUM;
  // The data sits in partition 1, or in the whole disk when it has no table;
  // a whole-disk image is the whole disk's bytes.
  bool data = d->whole ? kind == kWhole : (kind == kPart && part == 1) || (kind == kWhole && d->parts == 0);
  // A folder disk's second partition (the export's work area) is a folder
  // of its own beside the first, when one was made.
  if (!d->whole && kind == kPart && part == 2 && d->parts >= 2 && d->backing.kind == SimDiskBacking::kFolder) {
    struct stat st;
    // The work folder is the first one's path with ".p2" added; without it this partition has
    // nothing to mount.
    const std::string second = d->backing.host_path + ".p2";
    if (stat(second.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return -EINVAL;
    *out = d->backing;
    out->host_path = second;
    // The scripted figures belong to the first partition and must not be shown for the second.
    out->fig_total = out->fig_free = out->fig_inodes = 0;
    uint64_t first = 0, count = 0;
    part_range(*d, 2, &first, &count);
    out->part_bytes = count * 512;
    return 0;
  }
  if (!data || d->backing.kind == SimDiskBacking::kNone) return -EINVAL;
  *out = d->backing;
  uint64_t first = 0, count = d->size / 512;
  // With no table, or with a whole-disk image, the size stays that of the entire disk.
  if (!d->whole && d->parts > 0) part_range(*d, 1, &first, &count);
  out->part_bytes = count * 512;
  return 0;
}

int SIM_DiscLoad(const char* dev, const SimDiskFields& fields) {
  SimDisc disc;
  // The fields are parsed before the drive is looked up, so a bad one leaves the loaded disc
  // untouched.
  if (!dev || SIM_DiscFromFields(fields, &disc) != 0) return -1;
  SimDiskBacking backing;
  auto folder = fields.find("folder");
  if (folder != fields.end()) {
    backing.kind = SimDiskBacking::kFolder;
    backing.host_path = ROOT_Path(folder->second.c_str());
    backing.fstype = "iso9660";
    auto fig = fields.find("figures");
    unsigned long long t = 0, fr = 0, in = 0;
    // Stricter than the attach: a figures field without at least one leading number fails the
    // load.
    if (fig != fields.end() && sscanf(fig->second.c_str(), "%llu:%llu:%llu", &t, &fr, &in) < 1) return -1;
    backing.fig_total = t;
    backing.fig_free = fr;
    backing.fig_inodes = in;
  }
  Registry& r = reg();
  std::lock_guard<std::mutex> lk(r.mu);
  DiskPtr d = find_locked(r, dev);
  if (!d || !d->optical) return -1;
  d->disc = disc;
  d->has_disc = true;
  // Replaced even when no folder was given, so the tree of the disc before does not linger.
  d->backing = backing;
  d->ready = true;
  d->commands.clear();
  return 0;
}

int SIM_DiscEject(const char* dev) {
  Registry& r = reg();
  std::lock_guard<std::mutex> lk(r.mu);
  DiskPtr d = dev ? find_locked(r, dev) : nullptr;
  if (!d || !d->optical) return -1;
  d->has_disc = false;
  d->disc = SimDisc();
  // The backing goes with the disc, so an ejected drive has nothing to mount even if it is made
  // ready again.
  d->backing = SimDiskBacking();
  d->ready = false;
  return 0;
}

int SIM_DiskSetTemperature(const char* dev, int degrees) {
  Registry& r = reg();
  std::lock_guard<std::mutex> lk(r.mu);
  DiskPtr d = dev ? find_locked(r, dev) : nullptr;
  if (!d || !d->ide || d->optical) return -1;
  SIM_AtaSetTemperature(&d->ata, degrees);
  // The S.M.A.R.T. text under "/proc/ide" is made from the values just changed, so it is written
  // anew.
  write_proc_locked(r);
  return 0;
}

uint64_t SIM_DiskOpens() { return g_opens.load(std::memory_order_relaxed); }

std::vector<std::string> SIM_DiskCommands(const char* dev) {
  Registry& r = reg();
  std::lock_guard<std::mutex> lk(r.mu);
  DiskPtr d = dev ? find_locked(r, dev) : nullptr;
  // A copy, so the caller can read it without the lock. An unknown drive gives an empty list, the
  // same as one that got no commands.
  return d ? d->commands : std::vector<std::string>();
}

// Gives the byte range of a whole-disk image that a node covers. A partition of 204,800 sectors at
// sector 2048 gives offset 1,048,576 and length 104,857,600. Returns 1 for nodes that have no such
// range, generic ones and other kinds of disks included.
int SIM_DiskExtentOf(const char* board_path, std::string* image, uint64_t* offset, uint64_t* length) {
  if (!board_path || strncmp(board_path, "/dev/", 5) != 0 || !HAL_IsStandInPath(board_path)) return 1;
  DiskPtr d;
  NodeKind kind;
  int part;
  int rc = resolve_node(board_path, &d, &kind, &part);
  if (rc < 0) return rc;
  if (!d->whole || kind == kGeneric) return 1;
  if (!is_ready(*d)) return -ENOMEDIUM;
  SimPart p{0, 0, d->size / 512};
  if (kind == kPart && !whole_part(*d, part, &p)) return -ENXIO;
  *image = d->backing.host_path;
  *offset = p.first * 512;
  *length = p.count * 512;
  return 0;
}

std::string SIM_DiscDriveOf(const std::string& dev_path) {
  if (dev_path.rfind("/dev/", 0) != 0) return "";
  const std::string name = dev_path.substr(5);
  Registry& r = reg();
  std::lock_guard<std::mutex> lk(r.mu);
  DiskPtr d = find_locked(r, name);
  // An "sr" path also finds the drive attached under the "scd" name: "/dev/sr0" gives "scd0". The
  // result is the name it was attached under.
  if (!d && name.rfind("sr", 0) == 0) d = find_locked(r, "scd" + name.substr(2));
  return d && d->optical ? d->dev : "";
}

// The channel is not compared; when two drives share an address, the one attached first is given.
std::string SIM_DiscDriveAt(int host, int target, int lun) {
  Registry& r = reg();
  std::lock_guard<std::mutex> lk(r.mu);
  for (const DiskPtr& d : r.disks)
    if (d->optical && d->host == host && d->target == target && d->lun == lun) return d->dev;
  return "";
}

// Hands out a copy. Changes to it reach the drive only through SIM_DiscPut.
int SIM_DiscGet(const std::string& dev, SimDisc* out) {
  Registry& r = reg();
  std::lock_guard<std::mutex> lk(r.mu);
  DiskPtr d = find_locked(r, dev);
  if (!d || !d->optical || !d->has_disc) return -1;
  *out = d->disc;
  return 0;
}

// Stores the state of a disc already in the drive, and unlike SIM_DiscLoad keeps the ready flag
// and the command log. An empty folder leaves the disc without a tree, so SIM_DiskBackingOf then
// answers EINVAL.
int SIM_DiscPut(const std::string& dev, const SimDisc& disc, const std::string& folder) {
  Registry& r = reg();
  std::lock_guard<std::mutex> lk(r.mu);
  DiskPtr d = find_locked(r, dev);
  if (!d || !d->optical || !d->has_disc) return -1;
  d->disc = disc;
  d->backing = SimDiskBacking();
  if (!folder.empty()) {
    d->backing.kind = SimDiskBacking::kFolder;
    d->backing.host_path = ROOT_Path(folder.c_str());
    d->backing.fstype = "iso9660";
  }
  return 0;
}

// Each call that returns true uses up one scripted failure: with mount_fails at 2, two calls fail
// the mount and the third lets it through. Ask once per mount attempt.
bool SIM_DiscMountFault(const char* board_path) {
  if (!board_path || strncmp(board_path, "/dev/", 5) != 0) return false;
  Registry& r = reg();
  std::lock_guard<std::mutex> lk(r.mu);
  DiskPtr d = find_locked(r, board_path + 5);
  if (!d || !d->optical || !d->has_disc || d->disc.mount_fails <= 0) return false;
  --d->disc.mount_fails;
  return true;
}
