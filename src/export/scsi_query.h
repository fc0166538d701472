// Block device names to SCSI generic nodes and back, TEST UNIT READY,
// INQUIRY and one MMC command, for disk discovery and the factory tests.
// Thin forms over the device module's SG_IO path and SCSI address query
// (disk/scsi_generic.h), with their own results and printed lines.
//
// Contract:
// - The MMC command records share one 64-byte sense buffer: calls must not
//   overlap (discovery and the test pages run them one at a time).
// - Node names are board paths through hal.
#pragma once

#include <cstdint>

// The 65 block device names that can be mapped: "/dev/hda" to "/dev/hdd",
// "/dev/sda" to "/dev/sdz", "/dev/scd0" to "/dev/scd11", "/dev/sr0" to
// "/dev/sr11", "/dev/nst0" to "/dev/nst5", "/dev/nosst0" to "/dev/nosst4".
constexpr int kScsiDevCount = 65;
const char* SCSI_DevName(int i);
// Generic nodes tried by sd_to_sg, and failed opens in a row that end the search.
constexpr int kScsiSgNodes = 65;
constexpr int kScsiSgFailLimit = 17;

// One MMC command; the templates are copied before use.
struct tMmcCmd {
  uint8_t opcode;
  char name[67];      // printed in logs; queries append a note
  int32_t direction;  // -3 data from the device, -1 no data
  uint32_t cdb_len;   // 6, 10 or 12
  uint8_t cdb[16];
  uint8_t* data;      // the caller's response buffer
  uint32_t data_len;  // bytes to transfer
  uint8_t* sense;     // the shared sense buffer
  uint8_t sense_len;
  uint32_t timeout;   // ms
};

enum MmcTemplate {
  kMmcGetConfiguration,
  kMmcInquiry,
  kMmcTestUnitReady,
  kMmcReadBufferCapacity,
  kMmcReadTocPmaAtip,
  kMmcReadDiscInformation,
  kMmcReadTrackInformation,
  kMmcReadDvdStructure,
  kMmcReadFormatCapacities,
  kMmcReadCapacity,
  kMmcTemplateCount,
};
// A copy of a template, its sense pointer on the shared buffer.
tMmcCmd MMC_Template(MmcTemplate which);

// Host types of scsi_inq.
enum { kScsiHostOther = 0, kScsiHostUsb = 1, kScsiHost1394 = 2 };

// sg: 256 bytes. 0 with the generic node of a block device; -1.
int sd_to_sg(char* sg, const char* sd);
// 0 with the table name of a generic node's block device; -1.
int sg_to_sd(char* sd, const char* sg);
// 0 ready; -1 not ready, null name or open failure; 1 no sg version 3
// node, or the transfer failed.
int scsi_test_unit_ready(const char* sg_name);
// model: 24 bytes (vendor and the product's first 15 characters). host_type
// may be null. 0; -1 null argument, open, transfer or check failure; 1 no
// sg version 3 node.
int scsi_inq(const char* sg_name, char* model, int* host_type);
// 0; -1 no sg version 3 node; -2 SG_IO failed; -3 check condition.
int scsi_mmc_command(tMmcCmd* cmd, int fd, int verbose);
