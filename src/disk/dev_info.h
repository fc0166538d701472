// Records of the device module: the storage device record that discovery
// fills (callers pass 32 of them), the optical disc record inside it, the
// SCSI generic map row and the SCSI command request.
#pragma once

#include <scsi/sg.h>

#include <cstddef>
#include <cstdint>

constexpr int kDevMaxUnits = 32;
constexpr int kSgMapRows = 32;

struct tDiscInfo {
  int32_t type1;
  int32_t type2;
  int32_t type3;
  int32_t sub_type;
  int32_t reseved_flag;
  int32_t appendable;
  int32_t last_lead_in;
  int32_t next_lead_in;
  int32_t last_track;
  int32_t total_session;
  uint32_t free_blocks;
  uint32_t track_size;
  uint64_t total_capacity;
  uint64_t used_capacity;
};
static_assert(sizeof(tDiscInfo) == 64);

struct tDevStat {
  uint32_t fs_type;
  uint32_t block_size;
  uint32_t free_blocks_fs;
  uint32_t total_blocks;
  uint64_t total_bytes;
  uint64_t free_bytes;
  uint64_t dev_bytes;
};

// Host byte order; the statistics or disc record fills the last 64 bytes.
struct tDevInfo {
  char model[40];
  int32_t host;
  int32_t channel;
  int32_t target;
  int32_t lun;
  char dev_path[12];
  char sg_path[12];
  char mount_point[80];
  uint8_t ready;
  uint8_t optical;
  uint8_t host_type;
  uint8_t reserved[29];
  union {
    tDevStat stat;
    tDiscInfo disc;
  };
};
static_assert(sizeof(tDevInfo) == 256);
static_assert(offsetof(tDevInfo, dev_path) == 56);
static_assert(offsetof(tDevInfo, mount_point) == 80);
static_assert(offsetof(tDevInfo, ready) == 160);
static_assert(offsetof(tDevInfo, stat) == 192);

enum { kHostTypeAta = 0, kHostTypeUsb = 1, kHostType1394 = 2 };

struct SgMapEntry {
  char name[12];
  uint32_t ready;
  int32_t host;  // host, channel, target and lun are compared as one block
  int32_t channel;
  int32_t target;
  int32_t lun;
};
static_assert(offsetof(SgMapEntry, lun) - offsetof(SgMapEntry, host) == 12);

struct MmcRequest {
  char label[64];
  sg_io_hdr_t hdr;
};
