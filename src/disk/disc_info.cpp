/*
 * Identifies the disc in an optical drive and works out its capacity and used space, in KB, from
 * MMC commands sent through the SCSI generic node. Dev_GetDiscInfo drives it: readiness, then the
 * current profile, which sets the disc type, then the CD or DVD readers for that type. The readers
 * share one tDiscInfo and depend on what earlier ones stored there, so their order matters.
 * Commands pass through exec and the replaceable operation in g_ops. Most readers return 1 for
 * success and 0 for failure, the reverse of the command helpers beneath them.
 */
#include "disk/disc_info.h"

#include <fcntl.h>
#include <sys/statfs.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/debug_print.h"
#include "common/file_tree.h"
#include "disk/disk_mount.h"
#include "disk/scsi_generic.h"
#include "hal/hal.h"

namespace {

constexpr unsigned kTimeoutMs = 20000;

// Shared by the whole process and read at each command, so a replacement made through DiscMmc_Ops
// applies from the next command until DiscMmc_ResetOps.
DiscMmcOps g_ops = {Dev_ExecMMC};

using Buf = std::vector<unsigned char>;

unsigned be16(const unsigned char* p) { return (p[0] << 8) | p[1]; }
unsigned be24(const unsigned char* p) { return (p[0] << 16) | (p[1] << 8) | p[2]; }
uint32_t be32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
// Turns minutes, seconds and frames into frames, 75 to the second: 00:02:00 is 150.
int msf_frames(const unsigned char* p) { return (p[0] * 60 + p[1]) * 75 + p[2]; }

// Sends one command that reads data. buf must hold kMmcBufSize bytes whatever alloc is, since all
// of them are cleared first. The request points at the local sense buffer, so nothing may keep it
// after the call. got is written only on success.
int exec(int fd, const char* label, unsigned char* cdb, int cdb_len, unsigned alloc, unsigned char* buf,
         int verbose, unsigned* got = nullptr) {
  // Stale bytes of an earlier answer must never pass for this one's.
  memset(buf, 0, kMmcBufSize);
  unsigned char sense[64] = {};
  MmcRequest r;
  memset(&r, 0, sizeof(r));
  snprintf(r.label, sizeof(r.label), "%s", label);
  r.hdr.interface_id = 'S';
  r.hdr.dxfer_direction = SG_DXFER_FROM_DEV;
  r.hdr.cmd_len = static_cast<unsigned char>(cdb_len);
  r.hdr.mx_sb_len = sizeof(sense);
  r.hdr.dxfer_len = alloc;
  r.hdr.dxferp = buf;
  r.hdr.cmdp = cdb;
  r.hdr.sbp = sense;
  r.hdr.timeout = kTimeoutMs;
  if (g_ops.Dev_ExecMMC(&r, fd, verbose) != 0) return -1;
  // With 34 bytes allocated, a residue of 4 gives 30 and one of 40 gives 0. Zero and negative
  // residues are tested first, because a negative one cast to unsigned would look huge and give 0
  // instead of 34.
  if (got) {
    // What the drive sent: the allocation less its residue, never more.
    int resid = r.hdr.resid;
    *got = resid <= 0 ? alloc : static_cast<unsigned>(resid) >= alloc ? 0 : alloc - static_cast<unsigned>(resid);
  }
  return 0;
}

// Writes the allocation length high byte first, as SCSI expects. Only 16 bits fit, so callers must
// keep len within 65535.
void put_alloc(unsigned char* cdb, int at, unsigned len) {
  cdb[at] = static_cast<unsigned char>(len >> 8);
  cdb[at + 1] = static_cast<unsigned char>(len);
}

std::string label(const char* fmt, const char* name) {
  char text[64];
  snprintf(text, sizeof(text), fmt, name);
  return text;
}

// An unsupported row still sets the types, but makes Dev_GetConfiguration report failure. In the
// table a type3 of 5 or more marks dual-layer media, which the capacity sums rely on.
struct Profile {
  unsigned number;
  const char* text;
  int type1, type2, type3;  // type3 -1: unchanged
  bool supported;
};
constexpr Profile kProfiles[] = {
    {0x0008, "It's CD-ROM\n", 1, 1, -1, true},
    {0x0009, "It's CD-R\n", 1, 2, -1, true},
    {0x000A, "It's CD-RW\n", 1, 3, -1, true},
    {0x0010, "It's DVD-ROM\n", 2, 1, -1, true},
    {0x0011, "It's DVD-R Sequential Recording\n", 3, 2, 0, true},
    {0x0012, "It's DVD-RAM\n", 5, 4, -1, false},
    {0x0013, "It's DVD-RW Restricted Overwrite\n", 3, 3, 2, true},
    {0x0014, "It's DVD-RW Sequential Recording\n", 3, 3, 1, true},
    {0x0015, "It's DVD-R Dual Layer Sequential Recording\n", 3, 2, 5, true},
    {0x0016, "It's DVD-R Dual Layer Jump Recording\n", 3, 2, 6, false},
    {0x001A, "It's DVD+RW\n", 4, 3, -1, true},
    {0x001B, "It's DVD+R\n", 4, 2, -1, true},
    {0x0020, "It's DDCD-ROM\n", 6, 1, -1, false},
    {0x0021, "It's DDCD-R\n", 6, 2, -1, false},
    {0x0022, "It's DDCD-RW\n", 6, 3, -1, false},
    {0x002A, "It's DVD+RW Dual Layer\n", 4, 3, 5, false},
    {0x002B, "It's DVD+R Dual Layer\n", 4, 2, 5, true},
};

// True for write-once DVDs of both families, type1 3 being DVD- and 4 DVD+.
bool is_dvd_r(const tDiscInfo* d) { return (d->type1 == 3 || d->type1 == 4) && d->type2 == 2; }

}  // namespace

DiscMmcOps* DiscMmc_Ops() { return &g_ops; }
void DiscMmc_ResetOps() { g_ops = DiscMmcOps{Dev_ExecMMC}; }

// Copies the command into a zero-padded block that exec can write to, so cdb_len must not exceed
// 16.
int Dev_MmcRead(int fd, const char* label, const unsigned char* cdb_in, int cdb_len, unsigned alloc,
                unsigned char* buf, int verbose, unsigned* got) {
  unsigned char cdb[16] = {};
  memcpy(cdb, cdb_in, static_cast<size_t>(cdb_len));
  return exec(fd, label, cdb, cdb_len, alloc, buf, verbose, got);
}

// Reads an answer whose size is known only to the drive: the first command fetches enough to see
// the length field, the second asks again for the full length. q is passed by value, so patching
// its command leaves the caller's copy alone. Returns the length asked for the second time; what
// really arrived is in got.
int Dev_MmcReadVar(int fd, const char* label1, const char* label2, MmcVarRead q, unsigned char* buf,
                   int verbose, unsigned* got) {
  put_alloc(q.cdb, q.alloc_at, q.first);
  if (exec(fd, label1, q.cdb, q.cdb_len, q.first, buf, verbose) != 0) return -1;
  unsigned len = q.len_bytes == 1 ? buf[q.len_at] : be16(buf + q.len_at);
  // MMC length fields do not count themselves. For the disc information a field of 32 plus 2 extra
  // gives 34 bytes.
  len += q.len_extra;
  if (len > q.cap) len = q.cap;
  put_alloc(q.cdb, q.alloc_at, len);
  if (exec(fd, label2, q.cdb, q.cdb_len, len, buf, verbose, got) != 0) return -1;
  return static_cast<int>(len);
}

// Asks for the profile list feature alone and takes the type from the profile flagged as current.
// Returns 1 only for a supported one; an unsupported, unknown or missing current profile gives 0.
int Dev_GetConfiguration(const char* name, int fd, tDiscInfo* d) {
  Buf b(kMmcBufSize);
  std::string l = label("(%s) GET CONFIGURATION", name);
  MmcVarRead q = {{0x46, 0x02}, 10, 7, 8, 2, 2, 4, 65535};
  if (Dev_MmcReadVar(fd, l.c_str(), l.c_str(), q, b.data(), 0) < 0) return 0;
  // The list follows an 8-byte header and a 4-byte feature header whose last byte is its length.
  // At 4 bytes a profile, a length of 8 means two, at offsets 12 and 16.
  int count = b[11] / 4;
  COM_DBG("(%s) : Total %d profile(s)\n", name, count);
  for (int i = 0; i < count; ++i) {
    const unsigned char* p = &b[12 + 4 * i];
    if (p[2] != 1) continue;
    unsigned number = be16(p);
    for (const Profile& row : kProfiles) {
      if (row.number != number) continue;
      COM_DBG("%s", row.text);
      d->type1 = row.type1;
      d->type2 = row.type2;
      if (row.type3 >= 0) d->type3 = row.type3;
      return row.supported ? 1 : 0;
    }
    COM_DBG("Disc type(0x%04X) unreconfized\n", number);
    // Number 0 means no current profile, so the search goes on; another unknown number ends it.
    if (number != 0) return 0;
  }
  return 0;
}

// Needs type1 from Dev_GetConfiguration. DVD types get the last track, CDs the session count;
// other types return before appendable is set.
int Dev_ReadDiscInfo(const char* name, int fd, tDiscInfo* d) {
  Buf b(kMmcBufSize);
  std::string l = label("(%s) READ DISC INFORMATION", name);
  MmcVarRead q = {{0x51}, 10, 7, 34, 0, 2, 2, 255};
  if (Dev_MmcReadVar(fd, l.c_str(), l.c_str(), q, b.data(), 0) < 0) return 0;
  if (d->type1 == 3 || d->type1 == 4) {
    COM_DBG("This disc is DVD%c%s %s\n", d->type1 == 3 ? '-' : '+', (b[2] & 0x10) ? "RW" : "R",
            d->type3 >= 5 ? "DL" : " ");
    // The high and low bytes of the track number lie apart in the answer: 1 in byte 11 and 4 in
    // byte 6 make track 260.
    d->last_track = b[11] * 256 + b[6];
    COM_DBG("Last Track in Last Session is %u\n", static_cast<unsigned>(d->last_track));
  } else if (d->type1 == 1) {
    d->total_session = b[9] * 256 + b[4];
    COM_DBG("Total session number = %d.\n", d->total_session);
  } else {
    return 1;
  }
  static const char* const kStatus[] = {"It is an empty disc\n", "It is an incomplete disc\n",
                                        "It is a finalized disc\n", "The disc is only random access writable\n"};
  // The mask keeps the status within 0 to 3, the four entries of kStatus. The capacity code goes
  // by 0 empty, 1 incomplete and 2 finalized.
  d->appendable = b[2] & 3;
  COM_DBG("%s", kStatus[d->appendable]);
  return 1;
}

// Takes the total capacity of a recordable CD from the lead-out position in its ATIP.
int Dev_ReadCdATIP(const char* name, int fd, tDiscInfo* d) {
  Buf b(kMmcBufSize);
  std::string l1 = label("(%s) READ TOC/PMA/ATIP", name), l2 = label("(%s) (0100b ; ATIP -MSF-)", name);
  MmcVarRead q = {{0x43, 0x02, 4}, 10, 7, 4, 0, 2, 2, 65535};
  if (Dev_MmcReadVar(fd, l1.c_str(), l2.c_str(), q, b.data(), 0) < 0) return 0;
  COM_DBG("Start Time of Lead-in %02d:%02d:%02d\n", b[8], b[9], b[10]);
  COM_DBG("Start Time of Lead-out %02d:%02d:%02d\n", b[12], b[13], b[14]);
  COM_DBG("Disc Type : %s\n", (b[6] & 0x40) ? "CD-RW" : "CD-R");
  COM_DBG("Reference Speed = %0d\n", b[4] & 7);
  static const char* const kSub[] = {"Normal Speed", "High   Speed", "Ultra  Speed"};
  d->sub_type = (b[6] >> 3) & 7;
  COM_DBG("Disc Sub Type = %s\n", d->sub_type < 3 ? kSub[d->sub_type] : "Not Defined");
  int space = msf_frames(&b[12]) * 2;
  COM_DBG("Disc Space is %d KB\n", space);
  // A frame holds 2 KB of data, and the first 150 frames (300 KB) precede block 0. A lead-out at
  // 79:59:74 is 359999 frames, or 719998 KB, leaving 719698. The test keeps a tiny value from
  // wrapping when made unsigned.
  d->total_capacity = static_cast<uint64_t>(space > 300 ? space - 300 : 0);
  return 1;
}

int Dev_ReadCdToc(const char* name, int fd, tDiscInfo* d) {
  Buf b(kMmcBufSize);
  std::string l1 = label("(%s) READ TOC/PMA/ATIP", name), l2 = label("(%s) (0000b ; Formatted TOC -MSF-)", name);
  MmcVarRead q = {{0x43, 0x02, 0, 0, 0, 0, 1}, 10, 7, 4, 0, 2, 2, 65535};
  if (Dev_MmcReadVar(fd, l1.c_str(), l2.c_str(), q, b.data(), 0) < 0) return 0;
  int last = b[3];
  // Tracks count from 1 and the lead-out follows the last one: a zero count has neither.
  if (last < 1) return 0;
  // Descriptors are 8 bytes each after a 4-byte header. Indexing by track number relies on the
  // first track being number 1.
  const unsigned char* track = &b[4 + 8 * (last - 1)];
  const unsigned char* lead_out = &b[4 + 8 * last];
  COM_DBG("Last track is %d\n", last);
  COM_DBG("Last Lead-in at %02d:%02d:%02d\n", track[5], track[6], track[7]);
  COM_DBG("Last Lead-out at %02d:%02d:%02d\n", lead_out[5], lead_out[6], lead_out[7]);
  // In frames: a lead-out at 10:00:00 is 45000, and with a single track the next lead-in comes at
  // 56250.
  d->next_lead_in = msf_frames(lead_out + 5) + (last == 1 ? 11250 : 6750);
  int next = d->next_lead_in + 150;
  COM_DBG("Next Lead-in at %02d:%02d:%02d\n", next / 75 / 60, next / 75 % 60, next % 75);
  d->last_track = last;
  // Holds the start of the last track as a block address: 00:02:00 is frame 150 and becomes 0.
  d->last_lead_in = msf_frames(track + 5) - 150;
  return 1;
}

// The ATIP comes first because it gives the total capacity that a finalized disc reports as used;
// the disc information then supplies the status for the switch.
int Dev_GetCdInfo(const char* name, int fd, tDiscInfo* d) {
  if (!Dev_ReadCdATIP(name, fd, d)) {
    COM_DBG("(%s) : Read CD ATIP error\n", name);
    return 0;
  }
  if (!Dev_ReadDiscInfo(name, fd, d)) {
    COM_DBG("(%s) : Read CD DISC INFORMATION error\n", name);
    return 0;
  }
  switch (d->appendable) {
    case 1:
      // A failed TOC read is only logged. next_lead_in then stays 0 from the clearing in
      // Dev_GetDiscInfo, and so does the used capacity.
      if (!Dev_ReadCdToc(name, fd, d)) COM_DBG("(%s) : Read CD TOC error\n", name);
      d->used_capacity = static_cast<uint64_t>(d->next_lead_in) * 2;
      break;
    case 2:
      d->used_capacity = d->total_capacity;
      break;
    default:
      d->used_capacity = 0;
  }
  return 1;
}

// Asks about the track stored in last_track, so Dev_ReadDiscInfo must have run. For CD and DVD
// types it also replaces used_capacity, which needs total_capacity and appendable to be set.
int Dev_ReadTrackInfo(const char* name, int fd, tDiscInfo* d) {
  Buf b(kMmcBufSize);
  std::string l = label("(%s) READ TRACK INFORMATION", name);
  uint32_t track = static_cast<uint32_t>(d->last_track);
  MmcVarRead q = {{0x52, 0x01, static_cast<unsigned char>(track >> 24), static_cast<unsigned char>(track >> 16),
                   static_cast<unsigned char>(track >> 8), static_cast<unsigned char>(track)},
                  10, 7, 36, 0, 2, 2, 65535};
  if (Dev_MmcReadVar(fd, l.c_str(), l.c_str(), q, b.data(), 0) < 0) return 0;
  COM_DBG("Read Track Information [#%d].\n", d->last_track);
  COM_DBG("Track Start Address   = %u * 2KB\n", be32(&b[8]));
  // This bit tells whether the drive filled in the next writable address at all.
  if (b[7] & 1) COM_DBG("Next Writable Address = %u * 2KB\n", be32(&b[12]));
  d->free_blocks = be32(&b[16]);
  COM_DBG("FreeBlocks            = %u * 2KB\n", d->free_blocks);
  d->track_size = be32(&b[24]);
  COM_DBG("TrackSize             = %u * 2KB\n", d->track_size);
  if (d->type1 == 1 || d->type1 == 3 || d->type1 == 4) {
    uint64_t free_kib = uint64_t{d->free_blocks} * 2;
    // Free blocks are 2 KB each: a total of 4700000 KB with 1000000 blocks free leaves 2700000 KB
    // used. More free space than total counts as 0.
    if (d->appendable == 1) d->used_capacity = d->total_capacity > free_kib ? d->total_capacity - free_kib : 0;
    else if (d->appendable == 2) d->used_capacity = d->total_capacity;
    else d->used_capacity = 0;
  }
  return 1;
}

// Derives the total capacity from the sector numbers of the data area. It fills in only DVD+RW and
// write-once discs; for other types total_capacity stays as it was.
int Dev_ReadDvdStruct(const char* name, int fd, tDiscInfo* d) {
  Buf b(kMmcBufSize);
  std::string l = label("(%s) READ DVD STRUCTURE", name);
  unsigned char format = d->type1 == 3 && (d->type2 == 2 || d->type2 == 3) ? 0x10 : 0;
  MmcVarRead q = {{0xAD, 0, 0, 0, 0, 0, 0, format}, 12, 8, 4, 0, 2, 2, 65535};
  if (Dev_MmcReadVar(fd, l.c_str(), l.c_str(), q, b.data(), 0) < 0) return 0;
  uint64_t s = be24(&b[9]), e = be24(&b[13]), l0 = be24(&b[17]);
  COM_DBG("Start Physical Sector Number of Data Area = %06Xh \n", static_cast<unsigned>(s));
  COM_DBG("End Physical Sector Number of Data Area = %06Xh \n", static_cast<unsigned>(e));
  COM_DBG("End Physical Sector Number Layer Zero = %06Xh \n", static_cast<unsigned>(l0));
  if (d->type1 == 4 && d->type2 == 3) {
    // A single-layer DVD+RW gets a fixed size, 2295104 blocks of 2 KB, whatever end sector the
    // drive reports.
    d->total_capacity = d->type3 < 5 ? 4590208 : l0 * 4;
  } else if (is_dvd_r(d)) {
    // A drive may report an end before the start (no data area yet): nothing, not a wrapped size.
    uint64_t last = d->type3 < 5 ? e : l0;
    // Both ends are included: start 030000h (196608) and end 26053Fh (2491711) make 2295104
    // blocks, or 4590208 KB. For dual layer the end of layer zero is used and each block counts 4
    // KB, 2 for each layer.
    uint64_t blocks = last >= s ? last - s + 1 : 0;
    d->total_capacity = blocks * (d->type3 < 5 ? 2 : 4);
  }
  return 1;
}

// Reads the table of contents with block addresses, since the MSF bit is not set, and takes used
// space from the lead-out, its last descriptor. Dev_ReadDvdStruct must have set total_capacity
// before.
int Dev_ReadDvdRToc(const char* name, int fd, tDiscInfo* d) {
  Buf b(kMmcBufSize);
  std::string l1 = label("(%s) READ TOC/PMA/ATIP", name), l2 = label("(%s) (0000b ; Formatted TOC -MSF-)", name);
  MmcVarRead q = {{0x43, 0, 0, 0, 0, 0, 0}, 10, 7, 4, 0, 2, 2, 65535};
  int len = Dev_MmcReadVar(fd, l1.c_str(), l2.c_str(), q, b.data(), 0);
  if (len < 0) return 0;
  // The drive's own length is cut to what was fetched, so the loop cannot run into bytes that were
  // not asked for. A length field of 18 gives 20 bytes and (20 - 4) / 8 = 2 descriptors: one track
  // and the lead-out.
  unsigned data_len = be16(&b[0]) + 2;
  if (data_len > static_cast<unsigned>(len)) data_len = static_cast<unsigned>(len);
  int count = data_len > 4 ? static_cast<int>((data_len - 4) / 8) : 0;
  if (count < 1) return 0;  // not even the lead-out
  for (int i = 0; i < count; ++i) {
    const unsigned char* t = &b[4 + 8 * i];
    if (i + 1 < count) COM_DBG(" Track#%-3u:             %02x@%u\n", t[2], t[1], be32(t + 4));
    else COM_DBG(" Track#%-2X :             %02x@%u\n", t[2], t[1], be32(t + 4));
  }
  uint32_t lead_out = be32(&b[4 + 8 * (count - 1) + 4]);
  if (is_dvd_r(d)) {
    // An incomplete DVD- disc counts as full, whereas DVD+ goes by the lead-out address.
    if (d->appendable == 1) d->used_capacity = d->type1 == 3 ? d->total_capacity : uint64_t{lead_out} * 2 + 2;
    else if (d->appendable == 2) d->used_capacity = d->total_capacity;
    else d->used_capacity = 0;
    COM_DBG("Used capacity = %llu MB.\n", static_cast<unsigned long long>(d->used_capacity / 1024));
  }
  return 1;
}

int Dev_GetDvdInfo(const char* name, int fd, tDiscInfo* d) {
  if (!Dev_ReadDiscInfo(name, fd, d)) return 0;
  if (!Dev_ReadDvdStruct(name, fd, d)) return 0;
  // The contents of an empty disc are not read; its used capacity stays 0.
  if (d->appendable != 0 && !Dev_ReadDvdRToc(name, fd, d)) return 0;
  // Refines the lead-out figure for an incomplete DVD+R. If this fails, the figure from the TOC
  // stands.
  if (d->type1 == 4 && d->type2 == 2 && d->appendable == 1) Dev_ReadTrackInfo(name, fd, d);
  return 1;
}

// Takes the used space of a DVD+RW from the size of its file system, which means mounting it for a
// moment. Returns 0 on success, 1 for null, 2 for a hard disk, and -1, -2 or -3 when making the
// directory, mounting or statfs fails.
int Dev_GetDvdPlusRwInfo(tDevInfo* dev) {
  if (!dev) {
    COM_DBG("Get Null ptr\n");
    return 1;
  }
  if (!dev->optical) {
    COM_DBG("%s is HDD type\n", dev->dev_path);
    return 2;
  }
  char dir[64];
  snprintf(dir, sizeof(dir), "%s/dvd_plus_rw", "/var");
  if (COM_Mkdir(dir, 0755) != 0) {
    COM_DBG("COM_Mkdir(%s) error : %s\n", dir, strerror(errno));
    return -1;
  }
  // Clears a mount left on the directory by an earlier call; having nothing to unmount is normal,
  // so the result is ignored.
  Dev_uMount(dir);
  if (Dev_Mount(dev->dev_path, dir, 6) != 0) {
    COM_DBG("Dev_Mount(%s, %s) error : %s\n", dev->dev_path, dir, strerror(errno));
    return -2;
  }
  struct statfs st;
  int rc = 0;
  if (hal_statfs(dir, &st) != 0) {
    COM_DBG("statfs(%s,%s) error : %s\n", dev->dev_path, dir, strerror(errno));
    rc = -3;
  } else {
    // Converted to KB like the other capacities: 1000 blocks of 2048 bytes give 2000.
    dev->disc.used_capacity = static_cast<uint64_t>(st.f_blocks) * static_cast<uint64_t>(st.f_bsize) / 1024;
    COM_DBG("(%s) : used_capacity = %llu\n", dev->dev_path, static_cast<unsigned long long>(dev->disc.used_capacity));
  }
  // Tries up to three times, waiting half a second after each failure. A disc that stays mounted
  // does not change rc.
  for (int i = 0; i < 3 && Dev_uMount(dir) != 0; ++i) CLK_SleepMs(500);
  return rc;
}

// Returns 1 for null, 2 for a hard disk, -1 if the node does not open, -129 if the drive is not
// ready and -130 if the disc type is unsupported. After that the result is 0 even when a reader
// fails, and the fields it did not reach stay 0.
int Dev_GetDiscInfo(tDevInfo* dev) {
  if (!dev) {
    COM_DBG("Get Null ptr\n");
    return 1;
  }
  if (!dev->optical) {
    COM_DBG("%s is HDD type\n", dev->dev_path);
    return 2;
  }
  int fd = hal_open(dev->sg_path, O_RDWR | O_NONBLOCK);
  if (fd < 0) {
    COM_DBG("open(%s/%s) fail : %s\n", dev->dev_path, dev->sg_path, strerror(errno));
    return -1;
  }
  tDiscInfo* d = &dev->disc;
  // disc and stat share the same bytes in the record, so this also wipes any file-system figures.
  memset(d, 0, sizeof(*d));
  const char* name = dev->sg_path;
  dev->ready = static_cast<uint8_t>(Dev_TestUnitReady(name, fd));
  if (!dev->ready) {
    hal_close(fd);
    return -129;
  }
  Dev_Inquiry(name, fd, nullptr);
  if (!Dev_GetConfiguration(name, fd, d)) {
    COM_DBG("(%s/%s) : Unknown/Unsupport CD/DVD Specs\n", dev->dev_path, dev->sg_path);
    hal_close(fd);
    return -130;
  }
  // A DVD-ROM (type1 2) has no case here: it succeeds with only its types filled in.
  switch (d->type1) {
    case 1:
      Dev_GetCdInfo(name, fd, d);
      break;
    case 3:
      Dev_GetDvdInfo(name, fd, d);
      break;
    case 4:
      Dev_GetDvdInfo(name, fd, d);
      // For a finalized DVD+RW the file-system size replaces the used capacity set before.
      if (d->type2 == 3 && d->appendable == 2) Dev_GetDvdPlusRwInfo(dev);
      break;
  }
  hal_close(fd);
  return 0;
}

int Dev_ReadBufferCapacity(const char* name, int fd) {
  Buf b(kMmcBufSize);
  std::string l = label("(%s) READ BUFFER CAPACITY", name);
  const unsigned char cdb[10] = {0x5C, 0, 0, 0, 0, 0, 0, 0, 12, 0};
  if (Dev_MmcRead(fd, l.c_str(), cdb, 10, 12, b.data(), 1) != 0) return 0;
  uint32_t size = be32(&b[4]);
  // A size of 1 MiB or less is shown as unknown; larger ones are rounded up, so 2097153 bytes
  // print as 3 MB.
  if (size <= (1u << 20)) COM_DBG("buffer_size = ???\n");
  else COM_DBG("buffer_size = %d MB\n", static_cast<int>((size + (1u << 20) - 1) >> 20));
  return 1;
}

int Dev_ReadFormatCapacity(const char* name, int fd) {
  Buf b(kMmcBufSize);
  std::string l = label("(%s) READ FORMAT CAPACITY", name);
  MmcVarRead q = {{0x23}, 10, 7, 252, 3, 1, 4, 65535};
  if (Dev_MmcReadVar(fd, l.c_str(), l.c_str(), q, b.data(), 1) < 0) return 0;
  int len = b[3];
  COM_DBG("(%s) : reply_buf_len = %d\n", name, len);
  // Dumps the list after its 4-byte header in rows of 16 bytes; a length of 20 gives one row of 16
  // and one of 4.
  for (int off = 4; off < 4 + len; off += 16) {
    int n = 4 + len - off < 16 ? 4 + len - off : 16;
    char hex[16 * 3 + 1] = {}, text[17] = {};
    for (int i = 0; i < n; ++i) {
      snprintf(hex + i * 3, 4, "%02x ", b[off + i]);
      text[i] = b[off + i] < 32 || b[off + i] > 126 ? '.' : static_cast<char>(b[off + i]);
    }
    COM_DBG("%-48s|%-.16s|\n", hex, text);
  }
  return 1;
}

// Only tells whether the command succeeded; the 8-byte answer is not interpreted here.
int Dev_ReadCapacity(const char* name, int fd) {
  Buf b(kMmcBufSize);
  std::string l = label("(%s) READ CAPACITY", name);
  const unsigned char cdb[10] = {0x25};
  return Dev_MmcRead(fd, l.c_str(), cdb, 10, 8, b.data(), 1) == 0 ? 1 : 0;
}

// Fetches just the first 4 bytes of the structure and reports success or failure, without storing
// anything.
int Dev_ReadPreRecordedInfo(const char* name, int fd) {
  Buf b(kMmcBufSize);
  std::string l = label("(%s) READ PRE-RECORDED INFO IN LEAD-IN", name);
  const unsigned char cdb[12] = {0xAD, 0, 0, 0, 0, 0, 0, 0x0E, 0, 4, 0, 0};
  return Dev_MmcRead(fd, l.c_str(), cdb, 12, 4, b.data(), 1) == 0 ? 1 : 0;
}

void Dev_ShowDiscInfo(const tDiscInfo* d) {
  if (!d) return;
  COM_DBG("(type1, type2, type3) = (%d, %d, %d)\n", d->type1, d->type2, d->type3);
  COM_DBG("(sub_type, reseved_flag, appendable) = (%d, %d, %d)\n", d->sub_type, d->reseved_flag, d->appendable);
  COM_DBG("(last_lead_in, next_lead_in) = (%d, %d)\n", d->last_lead_in, d->next_lead_in);
  COM_DBG("(last_track, total_session) = (%d, %d)\n", d->last_track, d->total_session);
  COM_DBG("(free_blocks, track_size) = (%u, %u)\n", d->free_blocks, d->track_size);
  COM_DBG("(total_capacity(KB), used_capacity(KB)) = (%llu, %llu)\n",
          static_cast<unsigned long long>(d->total_capacity), static_cast<unsigned long long>(d->used_capacity));
}
