// Which optical disc is in a drive and how full it is, asked with MMC
// queries through the SCSI generic node, for the factory tests.
//
// Contract:
// - Answers are the drive's: a buffer cleared before each command, every
//   field read only within the bytes the drive returned; a field past them
//   fails that query, and a failed query leaves the fields it would have
//   set as they were in the zeroed record.
// - Two-step reads (profile, ATIP, TOC, disc and track information, DVD
//   structure) ask again with the length the first answer gave, through
//   the device module's helper (disk/disc_info.h).
// - The TEST UNIT READY tries wait on the clock seam.
#pragma once

#include <cstdint>

// The disc record, zeroed by the query.
struct tDiscStat {
  int32_t family;       // 1 CD, 2 DVD-ROM, 3 DVD-R/-RW, 4 DVD+R/+RW, 5 DVD-RAM, 6 DDCD
  int32_t kind;         // 1 read-only, 2 recordable, 3 rewritable, 4 RAM
  int32_t dash_mode;    // DVD-R/-RW: 0 sequential DVD-R, 1 sequential DVD-RW, 2 restricted overwrite
  int32_t sub_type;     // CD-R/RW speed from the ATIP: 0 normal, 1 high, 2 ultra
  int32_t unused;
  int32_t status;       // 0 empty, 1 incomplete, 2 finalized, 3 random-access writable only
  int32_t last_start;   // CD: the last track's first logical block
  int32_t next_leadin;  // CD: frame where the next session's lead-in would start
  int32_t last_track;
  int32_t sessions;     // CD
  uint32_t free_blocks;  // 2 KiB blocks free in the last track
  uint32_t track_size;   // the last track in 2 KiB blocks (DVD+RW: the used KiB)
  uint64_t capacity;       // KiB
  uint64_t used_capacity;  // KiB
};
static_assert(sizeof(tDiscStat) == 64);

// Results of disc_info_query.
constexpr int kDiscNotReady = -129;
constexpr int kDiscUnsupported = -130;
// Where a finalized DVD+RW is mounted to measure it.
constexpr const char* kDvdPlusRwMount = "/mnt/dvd_plus_rw";

// 0 filled; -1 null name or the node does not open; kDiscNotReady;
// kDiscUnsupported (no disc the layer knows, or one it does not handle).
int disc_info_query(const char* sg_name, tDiscStat* stat);
// A finalized DVD+RW measured through its file system: 0 with
// used_capacity set (0 when statfs fails); -1.
int disc_info_dvd_plus_rw(const char* sg_name, tDiscStat* stat);

// The steps of the query on an open node, each one reading the drive's
// answers: 0 or -1 (the fuzz target and the tests drive them directly).
// disc_profile_query: 1 for a disc the query goes on with.
int disc_profile_query(int fd, tDiscStat* stat);
int disc_cd_steps(int fd, tDiscStat* stat);
int disc_dvd_steps(int fd, tDiscStat* stat);
// Queries no caller uses yet: they print what the drive says.
int disc_read_buffer_capacity(int fd);
int disc_read_format_capacities(int fd);
int disc_read_capacity(int fd);
