/*
 * Asks an optical drive through its SCSI generic node which disc it holds and how full it is. The
 * main query zeroes the record, waits for the drive, then reads the current profile, whose family
 * and kind pick the CD or the DVD steps. Those steps read through one two-step helper and compare
 * the byte count it gives with the highest offset they use before taking a field. The disc status
 * they store decides how used space is worked out, and a finalized DVD+RW is measured once more by
 * mounting it. The last three functions stand apart from that path and leave the record alone.
 */
#include "export/disc_query.h"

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
#include "disk/disc_info.h"
#include "disk/disk_mount.h"
#include "export/scsi_query.h"
#include "hal/hal.h"

// Expands to two printf arguments, so a format that takes it needs "%s:%d" in the same place.
#define AT COM_FILE_TAG, __LINE__

namespace {

// Pauses fall only between tries: a drive that stays busy costs two of them, 4 seconds, besides
// the commands.
constexpr int kReadyTries = 3;
constexpr int64_t kReadyPauseMs = 2000;
constexpr unsigned kIso9660Row = 6;  // the device module's read-only iso9660 mount
constexpr int kUmountTries = 3;

using Buf = std::vector<uint8_t>;

// MMC answers are big-endian. These readers check no length, so the caller compares its byte count
// first.
unsigned be16(const uint8_t* p) { return (p[0] << 8) | p[1]; }
unsigned be24(const uint8_t* p) { return (p[0] << 16) | (p[1] << 8) | p[2]; }
// Widened before the shift: a first byte of 0x80 or more would otherwise move into the sign bit of
// an int.
uint32_t be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
// Minutes, seconds and frames at 75 frames a second: 00:02:00 gives 150.
int msf_frames(const uint8_t* p) { return (p[0] * 60 + p[1]) * 75 + p[2]; }

// One two-step read of a template (its command block as the caller set
// it): the answer in buf, the bytes the second answer carried in *got.
int two_pass(int fd, const tMmcCmd& t, const char* note, int len_at, unsigned extra, unsigned cap, Buf* buf,
             unsigned* got) {
  MmcVarRead q{};
  memcpy(q.cdb, t.cdb, sizeof(q.cdb));
  q.cdb_len = static_cast<int>(t.cdb_len);
  // The allocation length sits at byte 8 of a 12-byte command block and at byte 7 of the 10-byte
  // ones.
  q.alloc_at = t.cdb_len == 12 ? 8 : 7;
  q.first = t.data_len;
  // Where the answer holds its own length, and how many bytes that length leaves out. A two-byte
  // length at offset 0 that does not count itself needs an extra of 2.
  q.len_at = len_at;
  q.len_bytes = 2;
  q.len_extra = extra;
  q.cap = cap;
  // Callers reuse one buffer for several reads; clearing it here keeps the previous answer out of
  // the next one.
  buf->assign(kMmcBufSize, 0);
  // Kept in a named string because the call below takes a pointer into it.
  const std::string second = note ? std::string(t.name) + " " + note : std::string(t.name);
  return Dev_MmcReadVar(fd, t.name, second.c_str(), q, buf->data(), 0, got) < 0 ? -1 : 0;
}

// The second read is held to 255 bytes; the callers use nothing past byte 11.
int read_disc_information(int fd, Buf* b, unsigned* got) {
  return two_pass(fd, MMC_Template(kMmcReadDiscInformation), nullptr, 0, 2, 255, b, got);
}

void print_status(int status) {
  static const char* const kStatus[] = {"It is an empty disc\n", "It is an incomplete disc\n",
                                        "It is a finalized disc\n", "The disc is only random access writable\n"};
  printf("%s", kStatus[status & 3]);
}

// A row with supported false still has its family and kind stored, but ends the query as
// unsupported.
struct Profile {
  unsigned number;
  const char* text;  // after "%s:%d "
  int family, kind, dash_mode;  // dash_mode -1: not set
  bool supported;
};
constexpr Profile kProfiles[] = {
    {0x08, "It's CD-ROM \n", 1, 1, -1, true},
    {0x09, "It's CD-R \n", 1, 2, -1, true},
    {0x0A, "It's CD-RW \n", 1, 3, -1, true},
    {0x10, "It's DVD-ROM \n", 2, 1, -1, true},
    {0x11, "It's DVD-R Sequential Recording\n", 3, 2, 0, true},
    {0x12, "It's DVD-RAM\n", 5, 4, -1, false},
    {0x13, "It's DVD-RW Restricted Overwrite\n", 3, 3, 2, true},
    {0x14, "It's DVD-RW Sequential Recording\n", 3, 3, 1, true},
    {0x1A, "It's DVD+RW \n", 4, 3, -1, true},
    {0x1B, "It's DVD+R \n", 4, 2, -1, true},
    {0x20, "It's DDCD-ROM \n", 6, 1, -1, false},
    {0x21, "It's DDCD-R \n", 6, 2, -1, false},
    {0x22, "It's DDCD-RW \n", 6, 3, -1, false},
};

void print_identity(int fd) {
  uint8_t data[96] = {};
  tMmcCmd t = MMC_Template(kMmcInquiry);
  t.data = data;
  if (scsi_mmc_command(&t, fd, 0) != 0) return;
  // INQUIRY text is padded with blanks and has no terminator, so the precisions 8, 16 and 4 end
  // each field.
  printf("Vendor          = %.8s\n", reinterpret_cast<const char*>(data + 8));
  printf("Product ID      = %.16s\n", reinterpret_cast<const char*>(data + 16));
  printf("Revision        = %.4s\n", reinterpret_cast<const char*>(data + 32));
}

bool test_unit_ready(int fd) {
  for (int i = 1; i <= kReadyTries; ++i) {
    printf("\b Test Unit Ready try_(%02d) ", i);
    tMmcCmd t = MMC_Template(kMmcTestUnitReady);
    if (scsi_mmc_command(&t, fd, 0) == 0) return true;
    if (i < kReadyTries) CLK_SleepMs(kReadyPauseMs);
  }
  return false;
}

// Unmounts the measuring folder: up to three tries, none once nothing is mounted.
void umount_tries(const char* dir) {
  // EINVAL is umount's answer for a folder that is no mount point, ENOENT for a missing one.
  // Another error, such as EBUSY, uses up a try, with no pause before the next.
  for (int i = 0; i < kUmountTries; ++i)
    if (Dev_uMount(dir) == 0 || errno == EINVAL || errno == ENOENT) return;
}

}  // namespace

// Looks for the current profile in the drive's profile list and copies its table row into the
// record. Returns 1 for a supported disc, 0 for an unsupported one or none, and -1 when the answer
// is unusable.
int disc_profile_query(int fd, tDiscStat* s) {
  Buf b;
  unsigned got = 0;
  // The length here is a four-byte field at offset 0. Its low two bytes are read, at offset 2, and
  // the extra 4 is the field itself.
  if (two_pass(fd, MMC_Template(kMmcGetConfiguration), "(0010b ; Profile List)", 2, 4, 65535, &b, &got) != 0)
    return -1;
  if (got < 12) return -1;  // not even the feature header
  // Byte 11 is the byte length of the profile list, at four bytes a profile: 40 means 10 profiles,
  // the first at offset 12.
  const int count = b[11] / 4;
  printf("Total %d profile(s)\n", count);
  for (int i = 0; i < count; ++i) {
    const unsigned at = 12 + 4 * static_cast<unsigned>(i);
    // The count is the drive's word, so each entry is also held against the bytes that came.
    if (at + 4 > got) break;
    // Bit 0 of the third byte marks the profile that matches the loaded disc; the others only tell
    // what the drive can handle.
    if (!(b[at + 2] & 1)) continue;
    const unsigned number = be16(&b[at]);
    for (const Profile& p : kProfiles) {
      if (p.number != number) continue;
      printf("%s:%d %s", AT, p.text);
      s->family = p.family;
      s->kind = p.kind;
      if (p.dash_mode >= 0) s->dash_mode = p.dash_mode;
      if (p.supported) return 1;
      break;
    }
    break;  // the current profile decides, known or not
  }
  printf("%s:%d Not Support/No Disc \n", AT);
  return 0;
}

// The ATIP read may fail, as it does for a pressed CD, which has none: capacity and sub_type then
// stay zero. The disc information is required, and without it the result is -1.
int disc_cd_steps(int fd, tDiscStat* s) {
  Buf b;
  unsigned got = 0;
  tMmcCmd atip = MMC_Template(kMmcReadTocPmaAtip);
  atip.cdb[1] = 0x02;  // MSF
  atip.cdb[2] = 0x04;  // ATIP
  if (two_pass(fd, atip, "(0100b ; ATIP -MSF-)", 0, 2, 65535, &b, &got) == 0 && got >= 15) {
    printf("Start Time of Lead-in %02d:%02d:%02d\n", b[8], b[9], b[10]);
    printf("Start Time of Lead-out %02d:%02d:%02d\n", b[12], b[13], b[14]);
    // The rewritable flag is bit 6; bit 0 only says the field is valid.
    printf("Disc Type : %s\n", (b[6] & 0x40) ? "CD-RW" : "CD-R");
    printf("Reference Speed = %0d\n", b[4] & 7);
    static const char* const kSub[] = {"Normal Speed", "High   Speed", "Ultra  Speed"};
    // Three bits, so 0 to 7. Values from 3 up print as "Not Defined" but are stored unchanged.
    const int sub = (b[6] >> 3) & 7;
    printf("Disc Sub Type = %s(%d)\n", sub < 3 ? kSub[sub] : "Not Defined", sub);
    s->sub_type = sub;
    const int frames = msf_frames(&b[12]);
    printf("Disc Space is %d KB\n", 2 * frames);
    // A frame holds 2 KiB, and the 300 KiB are the 150 frames that lie before block 0. A lead-out
    // at 79:59:74 is frame 359999, so 719998 - 300 = 719698 KiB. The test keeps a tiny value from
    // wrapping the unsigned field.
    s->capacity = 2 * frames > 300 ? static_cast<uint64_t>(2 * frames - 300) : 0;
  }

  if (read_disc_information(fd, &b, &got) != 0 || got < 10) return -1;
  s->sessions = b[9] * 256 + b[4];
  printf("%s:%d Total session number = %d.\n", AT, s->sessions);
  s->status = b[2] & 3;
  print_status(s->status);

  if (s->status == 1) {
    tMmcCmd toc = MMC_Template(kMmcReadTocPmaAtip);
    toc.cdb[1] = 0x02;  // MSF
    toc.cdb[6] = 1;     // from track 1
    // A failed or short read gives 0, which skips the block below and leaves next_leadin zero.
    const int last = two_pass(fd, toc, "(0000b ; Formatted TOC -MSF-)", 0, 2, 65535, &b, &got) == 0 && got >= 4
                         ? b[3]
                         : 0;
    // Track descriptors count from 1 and the lead-out's follows the last one.
    if (last >= 1 && 4u + 8u * static_cast<unsigned>(last) + 8u <= got) {
      // With last = 3 the track is at offset 20 and the lead-out at 28, and the test above asked
      // for 36 bytes.
      const uint8_t* track = &b[4 + 8 * (last - 1)];
      const uint8_t* lead_out = &b[4 + 8 * last];
      s->last_track = last;
      printf("Last track is %d\n", last);
      printf("Last Lead-in at %02d:%02d:%02d\n", track[5], track[6], track[7]);
      printf("Last Lead-out at %02d:%02d:%02d\n", lead_out[5], lead_out[6], lead_out[7]);
      // The gap is the closing lead-out plus the next lead-in: 2:30 (11250 frames) when the last
      // track is 1, otherwise 1:30 (6750). A lead-out at 10:00:00 after track 1 gives 45000 +
      // 11250 = 56250.
      s->next_leadin = msf_frames(lead_out + 5) + (last == 1 ? 11250 : 6750);
      // Only the printed time gets the 150 frames by which MSF runs ahead of block numbers: 56250
      // prints as 12:32:00.
      const int next = s->next_leadin + 150;
      printf("Next Lead-in at %02d:%02d:%02d\n", next / 75 / 60, next / 75 % 60, next % 75);
      // From MSF to a block number: a track at 00:02:00 starts at block 0.
      s->last_start = msf_frames(track + 5) - 150;
    }
    s->used_capacity = 2 * static_cast<uint64_t>(s->next_leadin);
  } else if (s->status == 2) {
    // A finalized disc counts as full. Without an ATIP the capacity is zero, and so is this.
    s->used_capacity = s->capacity;
  } else {
    s->used_capacity = 0;
  }
  return 0;
}

// Only the disc information is required; the track and structure reads each fill their fields if
// they succeed. The structure read must come last, because for DVD+RW it replaces figures taken
// from the track.
int disc_dvd_steps(int fd, tDiscStat* s) {
  Buf b;
  unsigned got = 0;
  if (read_disc_information(fd, &b, &got) != 0 || got < 12) return -1;
  printf("This disc is %s\n", (b[2] & 0x10) ? "erasable" : "non-erasable");
  s->last_track = b[11] * 256 + b[6];
  printf("Last Track in Last Session is %u\n", static_cast<unsigned>(s->last_track));
  s->status = b[2] & 3;
  print_status(s->status);

  tMmcCmd track = MMC_Template(kMmcReadTrackInformation);
  const uint32_t n = static_cast<uint32_t>(s->last_track);
  // The track number goes into the command big-endian, in bytes 2 to 5.
  track.cdb[2] = static_cast<uint8_t>(n >> 24);
  track.cdb[3] = static_cast<uint8_t>(n >> 16);
  track.cdb[4] = static_cast<uint8_t>(n >> 8);
  track.cdb[5] = static_cast<uint8_t>(n);
  if (two_pass(fd, track, nullptr, 0, 2, 65535, &b, &got) == 0 && got >= 28) {
    printf("Track Start Address   = %u * 2KB\n", be32(&b[8]));
    // Bit 0 of byte 7 says whether the next writable address is valid.
    if (b[7] & 1) printf("Next Writable Address = %u * 2KB\n", be32(&b[12]));
    s->free_blocks = be32(&b[16]);
    printf("FreeBlocks            = %u * 2KB\n", s->free_blocks);
    s->track_size = be32(&b[24]);
    printf("TrackSize             = %u * 2KB\n", s->track_size);
    s->capacity = 2 * uint64_t{s->track_size};
    // An incomplete disc has used what is not free in the track: 1000 blocks with 400 free make
    // 1200 KiB. More free blocks than the track has count as nothing used.
    if (s->status == 1)
      s->used_capacity = s->track_size > s->free_blocks ? 2 * uint64_t{s->track_size - s->free_blocks} : 0;
    else if (s->status == 2) s->used_capacity = 2 * uint64_t{s->track_size};
    else s->used_capacity = 0;
  }

  tMmcCmd dvd = MMC_Template(kMmcReadDvdStructure);  // format 0: the physical format
  if (two_pass(fd, dvd, nullptr, 0, 2, 65535, &b, &got) == 0 && got >= 20) {
    const unsigned start = be24(&b[9]), end = be24(&b[13]), l0 = be24(&b[17]);
    printf("Start Physical Sector Number of Data Area = %06Xh \n", start);
    printf("Legacy Lead-out at : %06Xh \n", end);
    printf("End Physical Sector Number in Layer Zero  = %06Xh \n", l0);
    // For DVD+RW the data area replaces the track figures. The added 2 KiB count the end sector
    // in: 030000h to 0300FFh is 255 * 2 + 2 = 512 KiB.
    if (s->family == 4 && s->kind == 3 && (s->status == 1 || s->status == 2)) {
      // An end before the start is no data area: nothing used, not a wrapped size.
      const int64_t kib = (static_cast<int64_t>(end) - start) * 2048 / 1024 + 2;
      s->used_capacity = kib > 0 ? static_cast<uint64_t>(kib) : 0;
      s->track_size = static_cast<uint32_t>(s->used_capacity);
    }
  }
  return 0;
}

int disc_info_dvd_plus_rw(const char* sg_name, tDiscStat* s) {
  printf("%s:%d disc_info_dvd_plus_rw has been invoked.\n", AT);
  if (!sg_name || !s) {
    printf("%s:%d sg_name points to NULL.\n", AT);
    return -1;
  }
  char sd[256];
  // Mounting needs the block device, not the generic node.
  if (sg_to_sd(sd, sg_name) != 0) {
    printf("%s:%d unable to convert from sg to sd.\n", AT);
    return -1;
  }
  if (COM_Mkdir(kDvdPlusRwMount, 0755) != 0) {
    // Saved at once, since printf may change errno.
    int err = errno;
    printf("%s:%d make directory error(%d):%s.\n", AT, err, strerror(err));
    return -1;
  }
  // Clears a mount an earlier run may have left on the folder.
  umount_tries(kDvdPlusRwMount);
  if (Dev_Mount(sd, kDvdPlusRwMount, kIso9660Row) != 0) {
    int err = errno;
    printf("%s:%d mount %s on %s error(%d):%s.\n", AT, sd, kDvdPlusRwMount, err, strerror(err));
    return -1;
  }
  struct statfs st;
  uint64_t used = 0;
  // A statfs failure does not end the function: used stays 0 and the disc is still unmounted
  // below.
  if (hal_statfs(kDvdPlusRwMount, &st) != 0) {
    int err = errno;
    printf("%s:%d statfs on %s error(%d):%s.\n", AT, kDvdPlusRwMount, err, strerror(err));
  } else {
    used = static_cast<uint64_t>(st.f_bsize) * static_cast<uint64_t>(st.f_blocks) / 1024;
  }
  s->used_capacity = used;
  printf("%s:%d pdisc_stat->used_capacity = %llu.\n", AT, static_cast<unsigned long long>(used));
  umount_tries(kDvdPlusRwMount);
  return 0;
}

int disc_info_query(const char* sg_name, tDiscStat* s) {
  // Cleared before the name is checked, so even a null name leaves a zeroed record.
  if (s) memset(s, 0, sizeof(*s));
  if (!sg_name || !s) {
    printf("%s:%d device name points to null\n", AT);
    return -1;
  }
  int fd = hal_open(sg_name, O_RDWR | O_NONBLOCK);
  if (fd < 0) {
    perror("open /dev/sg0");
    return -1;
  }
  if (!test_unit_ready(fd)) {
    memset(s, 0, sizeof(*s));
    // INQUIRY is answered without a ready medium, so the drive can still be named.
    print_identity(fd);
    hal_close(fd);
    return kDiscNotReady;
  }
  print_identity(fd);
  // A failed profile read (-1) and an unsupported disc (0) end alike here.
  if (disc_profile_query(fd, s) != 1) {
    printf("Unknown/Unsupport CD/DVD Specs\n");
    hal_close(fd);
    return kDiscUnsupported;
  }
  // The results of the steps are dropped: after a failed one the query still returns 0, with that
  // step's fields zero. A DVD-ROM, family 2, gets no steps and keeps only family and kind.
  if (s->family == 1) {
    disc_cd_steps(fd, s);
  } else if (s->family == 3 || s->family == 4) {
    disc_dvd_steps(fd, s);
    // Overwrites the used_capacity from the DVD steps; if the mount fails, their value stays.
    if (s->family == 4 && s->kind == 3 && s->status == 2) disc_info_dvd_plus_rw(sg_name, s);
  }
  hal_close(fd);
  return 0;
}

int disc_read_buffer_capacity(int fd) {
  uint8_t data[12] = {};
  tMmcCmd t = MMC_Template(kMmcReadBufferCapacity);
  t.data = data;
  if (scsi_mmc_command(&t, fd, 0) != 0) return -1;
  const uint32_t size = be32(&data[4]);
  // Sizes are rounded up to whole MiB, 1.5 MiB printing as 2, and 1 MiB or less prints as unknown.
  if (size <= (1u << 20)) printf("buffer_size = ???\n");
  else printf("buffer_size = %d MB\n", static_cast<int>((uint64_t{size} + (1u << 20) - 1) >> 20));
  return 0;
}

int disc_read_format_capacities(int fd) {
  uint8_t data[252] = {};
  tMmcCmd t = MMC_Template(kMmcReadFormatCapacities);
  t.data = data;
  if (scsi_mmc_command(&t, fd, 0) != 0) return -1;
  printf("READ FORMAT CAPACITY.\n");
  const int len = data[3];
  printf("reply_buf_len = %d.\n", len);
  // The capacity list follows the 4-byte header; never past the buffer.
  const int end = 4 + len < static_cast<int>(sizeof(data)) ? 4 + len : static_cast<int>(sizeof(data));
  // A dump of 16 bytes a line; a short last line is filled with blanks so the text column stays
  // aligned.
  for (int off = 4; off < end; off += 16) {
    const int n = end - off < 16 ? end - off : 16;
    char text[17] = {};
    for (int i = 0; i < 16; ++i) {
      if (i < n) {
        printf("%02X ", data[off + i]);
        // Control bytes become dots; a zero byte would otherwise cut the text short.
        text[i] = data[off + i] < 32 ? '.' : static_cast<char>(data[off + i]);
      } else {
        printf("   ");
      }
    }
    printf("|%-.16s|\n", text);
  }
  return 0;
}

int disc_read_capacity(int fd) {
  uint8_t data[8] = {};
  tMmcCmd t = MMC_Template(kMmcReadCapacity);
  t.data = data;
  return scsi_mmc_command(&t, fd, 0) == 0 ? 0 : -1;
}
