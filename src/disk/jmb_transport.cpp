/*
 * Exchanges commands with a RAID controller through one low LBA of a disk: whitened sectors are
 * written there and the answers read back from the same place. JMB_FindMailboxLba derives that LBA
 * from the partition layout, and JMB_MailboxCmd builds, whitens, writes and reads until
 * JMB_AcceptReply is satisfied. Sector traffic ends in transfer(), which moves one sector and then
 * flushes the device. The checksum table, signature, sequence counter and delete-all flag are
 * shared globals; JMB_BuildCrcTable has to run before a command or wake sector is built.
 */
#include "disk/jmb_transport.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <scsi/sg.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/clock.h"
#include "disk/jmb_consts.h"
#include "hal/hal.h"

const char* const kJmbCandidateNodes[kJmbCandidateCount] = {
    "/dev/sda", "/dev/sdb", "/dev/sdc", "/dev/sdd", "/dev/sde", "/dev/sdf", "/dev/sdg",
    "/dev/sdh", "/dev/sdi", "/dev/sdj", "/dev/sdk", "/dev/sdl", "/dev/hda", "/dev/hdb",
    "/dev/hdc", "/dev/hdd", "/dev/hde", "/dev/hdf", "/dev/hdg", "/dev/hdh"};

tJmbDevSlot gJmbDevSlots[4];
std::atomic<uint32_t> gJmbSeq{1};
uint32_t gJmbCmdSignature = jmb::kCmdSignature;
uint32_t gJmbCrcTable[256];
std::atomic<bool> gJmbDeleteAllFlag{false};

namespace {

uint32_t get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The task-file request and its one sector of data, as HDIO_DRIVE_TASKFILE takes them.
struct TaskFile {
  ide_task_request_t req;
  uint8_t data[kJmbSectorSize];
};

// From LBA 2^28 up the 48-bit commands are used, with bits 24-31 in the high-order registers;
// below that, bits 24-27 ride in the select register. LBA 0x12345678 gives ports 3 to 5 = 78, 56,
// 34 and hob 3 = 12.
void build_taskfile(TaskFile* t, uint32_t lba, bool write) {
  memset(t, 0, sizeof(*t));
  bool ext = lba >= (1u << 28);
  t->req.io_ports[2] = 1;  // sector count
  t->req.io_ports[3] = lba & 0xff;
  t->req.io_ports[4] = (lba >> 8) & 0xff;
  t->req.io_ports[5] = (lba >> 16) & 0xff;
  t->req.io_ports[6] = static_cast<uint8_t>(0x40 | (ext ? 0 : (lba >> 24) & 0x0f));
  t->req.io_ports[7] = write ? (ext ? 0x34 : 0x30) : (ext ? 0x24 : 0x20);
  if (ext) t->req.hob_ports[3] = (lba >> 24) & 0xff;  // LBA 24-31; 32-47 and the count's high byte stay 0
  t->req.out_flags.b.nsector = t->req.out_flags.b.sector = t->req.out_flags.b.lcyl = 1;
  t->req.out_flags.b.hcyl = t->req.out_flags.b.select = t->req.out_flags.b.status_command = 1;
  if (ext) {
    t->req.out_flags.b.nsector_hob = t->req.out_flags.b.sector_hob = 1;
    t->req.out_flags.b.lcyl_hob = t->req.out_flags.b.hcyl_hob = 1;
  }
  t->req.in_flags.b.error_feature = t->req.in_flags.b.status_command = 1;
  t->req.data_phase = write ? 4 : 1;
  t->req.req_cmd = write ? 4 : 2;
  (write ? t->req.out_size : t->req.in_size) = kJmbSectorSize;
}

// Turns to the task file only when _DoScsiCmd returns -1. A positive ioctl result is folded to 0
// because callers compare with 0.
int transfer(int fd, uint32_t lba, uint8_t* buf, bool write) {
  TaskFile* t = new (std::nothrow) TaskFile;
  if (!t) return -1;
  uint8_t cdb[10] = {static_cast<uint8_t>(write ? 0x2A : 0x28), 0, static_cast<uint8_t>(lba >> 24),
                     static_cast<uint8_t>(lba >> 16), static_cast<uint8_t>(lba >> 8), static_cast<uint8_t>(lba),
                     0, 0, 1, 0};
  uint8_t sense[32] = {};
  tScsiCmdReq r = {cdb, 10, write ? 2u : 1u, buf, kJmbSectorSize, sense, sizeof(sense), 3, 0, 0, 0};
  int rc = _DoScsiCmd(fd, &r);
  if (rc == -1) {
    build_taskfile(t, lba, write);
    if (write) memcpy(t->data, buf, kJmbSectorSize);
    rc = hal_ioctl(fd, HDIO_DRIVE_TASKFILE, t);
    if (rc >= 0 && !write) memcpy(buf, t->data, kJmbSectorSize);
    if (rc > 0) rc = 0;
  }
  JMB_FlushDevice(fd);
  delete t;
  return rc;
}

}  // namespace

bool JMB_HostIsBigEndian() {
  const uint16_t one = 1;
  return *reinterpret_cast<const uint8_t*>(&one) == 0;
}
uint16_t JMB_Swap16(uint16_t v) { return JMB_HostIsBigEndian() ? __builtin_bswap16(v) : v; }
uint32_t JMB_Swap32(uint32_t v) { return JMB_HostIsBigEndian() ? __builtin_bswap32(v) : v; }

void JMB_CopyAtaString(char* dst, const uint8_t* src, size_t n) {
  if (n == 0 || n > 60) return;
  // With n = 4, source bytes B A D C become A B C D, and the closing NUL then replaces the D: at
  // most n - 1 characters survive.
  for (size_t i = 0; i + 1 < n; i += 2) {
    dst[i] = static_cast<char>(src[i + 1]);
    dst[i + 1] = static_cast<char>(src[i]);
  }
  if (n & 1) dst[n - 1] = static_cast<char>(src[n - 1]);
  dst[n - 1] = '\0';
}

void JMB_SetCmdSignature(uint32_t sig) { gJmbCmdSignature = sig; }

// Returns 0 once the ioctl is carried out, -1 when it fails and -22 for an unknown direction. The
// device's own verdict is separate, in req->status and req->resid, which are set only on 0.
int _DoScsiCmd(int fd, tScsiCmdReq* req) {
  sg_io_hdr_t h;
  memset(&h, 0, sizeof(h));
  h.interface_id = 'S';
  switch (req->dxfer_dir) {
    case 0: h.dxfer_direction = SG_DXFER_NONE; break;
    case 1: h.dxfer_direction = SG_DXFER_FROM_DEV; break;
    case 2: h.dxfer_direction = SG_DXFER_TO_DEV; break;
    default:
      errno = EINVAL;
      perror("_DoScsiCmd: bad dxfer_dir\n");
      return -22;
  }
  h.cmd_len = static_cast<unsigned char>(req->cdb_len);
  h.cmdp = const_cast<uint8_t*>(req->cdb);
  h.dxferp = req->data;
  h.dxfer_len = req->data_len;
  h.sbp = req->sense;
  h.mx_sb_len = static_cast<unsigned char>(req->sense_len);
  h.timeout = req->timeout_s ? req->timeout_s * 1000 : 60000;
  if (hal_ioctl(fd, SG_IO, &h) < 0) return -1;
  req->cleared = 0;
  req->status = h.status;
  req->resid = static_cast<uint32_t>(h.resid);
  return 0;
}

int JMB_WriteSector(int fd, uint32_t lba, const void* buf, size_t len) {
  uint8_t sector[kJmbSectorSize] = {};
  memcpy(sector, buf, len < sizeof(sector) ? len : sizeof(sector));
  return transfer(fd, lba, sector, true);
}

int JMB_ReadSector(int fd, uint32_t lba, void* buf, size_t len) {
  uint8_t sector[kJmbSectorSize] = {};
  // The copy below happens even after a failed transfer, so the caller's buffer loses its old
  // content and only rc tells whether the data counts.
  int rc = transfer(fd, lba, sector, false);
  memcpy(buf, sector, len < sizeof(sector) ? len : sizeof(sector));
  return rc;
}

// The controller sees a sector only once nothing of it waits in a cache.
void JMB_FlushDevice(int fd) {
  hal_sync();
  fsync(fd);
  fdatasync(fd);
  hal_sync();
  if (hal_ioctl(fd, BLKFLSBUF, nullptr) < 0) perror("BLKFLSBUF failed");
  else hal_ioctl(fd, HDIO_DRIVE_CMD, nullptr);
  hal_sync();
}

// Aims at the sector just before the first partition and uses 39 when that would fall below 11.
// Only the low byte of the start LBA is read: under MBR a start of 63 gives 62 and 40 gives 39. A
// start of 2048 has low byte 0, which gives 62 under MBR and 39 under GPT.
int JMB_PickMailboxLba(const uint8_t* s0, const uint8_t* s1, const uint8_t* s2) {
  if (!s0) return 39;
  const uint8_t* e = s0 + 446;
  if (e[0] == 0 && e[4] == 0xEE && e[8] == 1) {
    if (!s1 || memcmp(s1, "EFI PART", 8) != 0 || !s2) return 39;
    int b = s2[32];
    return b < 2 || b - 1 < 11 ? 39 : b - 1;
  }
  if (s0[510] == 0x55 && s0[511] == 0xAA) {
    int b = e[8];
    if (b == 0 || b == 1) return 62;
    return b - 1 < 11 ? 39 : b - 1;
  }
  if (s0[0] == 'E' && s0[1] == 'Q' && s0[2] == 0x02 && s0[3] == 0x00) return 62;
  return 39;
}

// Always yields an LBA, as an unreadable sector is passed on as null and leads to 39. The GPT test
// repeats the one in JMB_PickMailboxLba, so the two must change together.
int JMB_FindMailboxLba(int fd) {
  uint8_t s[3][kJmbSectorSize];
  if (JMB_ReadSector(fd, 0, s[0], kJmbSectorSize) != 0) return JMB_PickMailboxLba(nullptr, nullptr, nullptr);
  bool gpt = s[0][446] == 0 && s[0][450] == 0xEE && s[0][454] == 1;
  if (!gpt) return JMB_PickMailboxLba(s[0], nullptr, nullptr);
  bool r1 = JMB_ReadSector(fd, 1, s[1], kJmbSectorSize) == 0;
  bool r2 = r1 && memcmp(s[1], "EFI PART", 8) == 0 && JMB_ReadSector(fd, 2, s[2], kJmbSectorSize) == 0;
  return JMB_PickMailboxLba(s[0], r1 ? s[1] : nullptr, r2 ? s[2] : nullptr);
}

void JMB_BuildCrcTable() {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t v = i << 24;
    for (int k = 0; k < 8; ++k) v = (v & 0x80000000u) ? (v << 1) ^ jmb::kCrcPolynomial : v << 1;
    gJmbCrcTable[i] = v;
  }
}

// Feeds each word's bytes from 3 down to 0, the top byte of a little-endian word first. Callers
// here pass 127 words, 508 bytes, leaving the last word for the checksum. With the table still
// unbuilt the result is 0.
uint32_t JMB_SectorChecksum(const void* buf, size_t words) {
  const uint8_t* p = static_cast<const uint8_t*>(buf);
  uint32_t v = jmb::kCrcSeed;
  for (size_t w = 0; w < words; ++w)
    for (int b = 3; b >= 0; --b) v = gJmbCrcTable[(v >> 24) ^ p[4 * w + b]] ^ (v << 8);
  return v;
}

// The mask starts from a fixed seed and does not depend on the data, so the same call both whitens
// and restores.
void JMB_WhitenSector(const void* src, void* dst, size_t len) {
  const uint8_t* in = static_cast<const uint8_t*>(src);
  uint8_t* out = static_cast<uint8_t*>(dst);
  uint32_t r = jmb::kCrcSeed;
  for (size_t i = 0; i + 4 <= len; i += 4) {
    put32(out + i, get32(in + i) ^ jmb::WhitenMask(r));
    r = jmb::WhitenStep(r);
  }
}

uint32_t JMB_SumAlternateWords(const uint8_t* sector) {
  uint32_t sum = 0;
  for (int off = 0; off < kJmbSectorSize; off += 8) sum += get32(sector + off);
  return sum;
}

void JMB_BuildWakeSector(uint8_t* s, int step) {
  memset(s, 0, kJmbSectorSize);
  put32(s, jmb::kWakeSignature);
  put32(s + 4, jmb::kWakeStep[step & 3]);
  for (int i = 16; i < 504; ++i) s[i] = static_cast<uint8_t>(i);
  put32(s + 504, 0);
  // Makes the words at offsets 0, 8, up to 504 add up to 0 modulo 2^32: if the others sum to 5,
  // this one becomes 0xFFFFFFFB. The checksum covers it and so must come after.
  put32(s + 504, 0u - JMB_SumAlternateWords(s));
  put32(s + 508, JMB_HostIsBigEndian() ? jmb::kWakeChecksumBE[step & 3] : JMB_SectorChecksum(s, 127));
}

int JMB_SendWakeSector(int fd, uint32_t lba, int step) {
  uint8_t s[kJmbSectorSize];
  JMB_BuildWakeSector(s, step);
  JMB_WriteSector(fd, lba, s, sizeof(s));
  return 0;
}

// Needs n of at least 1; a one-byte request gets code 0. The data areas, 496 bytes from 12 or 492
// from 16, both stop at 508, so no request reaches the checksum.
void JMB_BuildCmdSector(uint8_t* s, uint32_t seq, const uint8_t* req, size_t n) {
  memset(s, 0, kJmbSectorSize);
  put32(s, gJmbCmdSignature);
  put32(s + 4, seq);
  uint8_t cls = req[0], code = n > 1 ? req[1] : 0;
  s[9] = cls;
  // A reply must carry 0 here, so the command read back unanswered is not taken for a reply.
  s[10] = code;
  s[11] = 0xFF;
  const uint8_t* rest = req + 2;
  size_t rn = n > 2 ? n - 2 : 0;
  // Copies nothing when the request is too short. For 2/3 with 10 bytes after the code, 4 go to
  // offset 12 and the other 6 to offset 16.
  auto copy = [&](int at, size_t from, size_t cap) {
    if (rn <= from) return;
    size_t m = rn - from < cap ? rn - from : cap;
    memcpy(s + at, rest + from, m);
  };
  int cc = cls << 8 | code;
  switch (cc) {
    case 0x102: case 0x306: copy(12, 0, 496); break;
    case 0x104: copy(12, 0, 4); break;
    case 0x106: s[12] = 1; break;
    case 0x202: case 0x302:
      if (rn) s[12] = rest[0];
      copy(16, 0, 492);
      break;
    case 0x203: copy(12, 0, 4); copy(16, 4, 492); break;
    case 0x204: copy(12, 0, 2); copy(16, 2, 492); break;
    case 0x304:
      copy(16, 0, 492);
      s[12] = gJmbDeleteAllFlag.load() ? 1 : 0;
      break;
    case 0x401:
      copy(16, 0, 492);
      // Byte 18 is the third byte after the code, so this test has to follow the copy.
      s[12] = s[18] == 0xC7 ? 1 : 0;
      break;
    default: copy(16, 0, 492); break;
  }
  put32(s + 508, JMB_SectorChecksum(s, 127));
}

int JMB_AcceptReply(const uint8_t* whitened, uint32_t seq, uint8_t cls, uint8_t code, void* out, size_t out_len) {
  uint8_t plain[kJmbSectorSize];
  JMB_WhitenSector(whitened, plain, sizeof(plain));
  if (get32(plain + 4) != seq || plain[9] != cls || plain[10] != code || plain[11] != 0) return -1;
  int cc = cls << 8 | code;
  bool from16 = cc == 0x201 || cc == 0x203 || cc == 0x206 || cc == 0x401;
  size_t n = from16 ? 496 : 500;
  if (out) memcpy(out, plain + (from16 ? 16 : 12), n < out_len ? n : out_len);
  return 0;
}

// Sends the caller's seq, unchanged over the tries, and advances the shared counter once per
// exchange. A null pointer or empty request returns 0 with nothing sent. After -1 the reply is all
// zeros.
int JMB_MailboxCmd(int fd, uint32_t lba, uint32_t seq, const uint8_t* req, size_t req_len, void* reply,
                   size_t reply_len) {
  if (!req || !reply || req_len == 0) return 0;
  uint32_t cur = gJmbSeq.load();
  while (!gJmbSeq.compare_exchange_weak(cur, cur < 0x7FFFFFFFu ? cur + 1 : 1)) {
  }
  uint8_t plain[kJmbSectorSize], white[kJmbSectorSize];
  for (int attempt = 0; attempt < 3; ++attempt) {
    JMB_BuildCmdSector(plain, seq, req, req_len);
    JMB_WhitenSector(plain, white, sizeof(white));
    JMB_WriteSector(fd, lba, white, sizeof(white));
    if (req_len >= 2 && req[0] == 3 && req[1] == 4) return 0;  // the controller answers nothing to it
    memset(white, 0, sizeof(white));
    memset(reply, 0, reply_len);
    if (JMB_ReadSector(fd, lba, white, sizeof(white)) != -1 &&
        JMB_AcceptReply(white, seq, req[0], req_len >= 2 ? req[1] : 0, reply, reply_len) == 0)
      return 0;
    JMB_SleepMs(100);
  }
  return -1;
}

void JMB_SleepMs(unsigned ms) { CLK_SleepMs(ms); }
