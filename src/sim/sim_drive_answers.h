// What the stand-in drives answer beyond INQUIRY and TEST UNIT READY: the
// MMC commands of an optical drive for a loaded disc fixture, and the ATA
// identity and S.M.A.R.T. requests of an IDE disk's fixture blocks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/sim_disks.h"

// A disc fixture (fields of disk-load): profile (hex), status (0 empty,
// 1 incomplete, 2 finalised, 3 random access), sessions, tracks (last track
// of the last session), leadin and leadout (ATIP, MM:SS:FF), subtype,
// toc (track start blocks then the lead-out, comma separated), dvd
// (S:E:L0, physical sectors), track (START:NWA:FREE:SIZE of the last
// track, blocks), buffer (bytes), folder and figures (what a mount shows).
struct SimDisc {
  unsigned profile = 0;
  int status = 0, sessions = 1, tracks = 1, subtype = 0;
  int leadin = 0, leadout = 0;  // frames
  std::vector<uint32_t> toc;    // starts, lead-out last
  uint32_t dvd_start = 0, dvd_end = 0, dvd_l0 = 0;
  uint32_t track_start = 0, track_nwa = 0, track_free = 0, track_size = 0;
  uint32_t buffer = 2u << 20;
  int mount_fails = 0;  // field mountfail: its next mounts that fail (EIO)
  // What the stand-in burner wrote (sim/sim_burner.h): the start block of
  // each session in the disc's image, and the next block it writes.
  std::vector<uint32_t> burnt;
  uint32_t next_block = 0;
};
// Profiles of discs that can be blanked and written again.
bool SIM_DiscRewritable(unsigned profile);
// 0, or -1 with a field that does not parse.
int SIM_DiscFromFields(const SimDiskFields& f, SimDisc* out);
// The answer to one command of an optical drive with a disc (or without,
// disc null): 0 with *answer (uncut), or the sense key/asc of its refusal
// as (key << 8) | asc.
int SIM_MmcAnswer(const SimDisc* disc, const unsigned char* cdb, int cdb_len, std::vector<unsigned char>* answer);

// An IDE disk's fixture blocks (fields serial, firmware, sectors, lba48
// (the 48-bit count; by default sectors when above 28 bits),
// smart on|off, temp, packet TYPE, status good|bad|LO:HI, or the blocks
// themselves from files: identify, smart_data, smart_thresholds).
struct SimAta {
  uint8_t identify[512] = {};
  uint8_t values[512] = {};
  uint8_t thresholds[512] = {};
  uint8_t status_lo = 0x4F, status_hi = 0xC2;
  bool packet = false;
  std::vector<uint8_t> written_log;  // the last SMART WRITE LOG sector
};
int SIM_AtaFromFields(const SimDiskFields& f, const std::string& model, SimAta* out);
// Sets the temperature attribute's current reading (and the block's sum).
void SIM_AtaSetTemperature(SimAta* a, int degrees);
// The kernel's text of a block: each 16-bit word as four hex digits, eight a line.
std::string SIM_AtaProcText(const uint8_t* block);
// HDIO_DRIVE_CMD, HDIO_DRIVE_TASK, HDIO_DRIVE_TASKFILE, HDIO_GET_IDENTITY;
// -errno; 1 when the request is none of them. log gets the command bytes.
int SIM_AtaIoctl(SimAta* a, unsigned long req, void* arg, std::string* log);
