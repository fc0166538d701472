// The partition table a whole-disk image carries in its own first sectors,
// as the tools wrote it: an MBR (primary rows), or a GPT behind a
// protective MBR. The stand-in reads it to serve the partition nodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct SimPart {
  int number;      // 1-based, as the node name carries it
  uint64_t first;  // first sector (512 bytes)
  uint64_t count;  // sectors
};

// Bytes a caller hands in to see every table this reads: the MBR, the GPT
// header and 128 rows of 128 bytes.
constexpr size_t kSimPartTableBytes = 512 * 34;

// Reads the table from the disk's first bytes (len may be short: what lies
// past it counts as missing). Rows that reach past disk_sectors, or start at
// sector 0, are left out. The count of rows found; 0 for no table.
int SIM_ParsePartTable(const uint8_t* buf, size_t len, uint64_t disk_sectors, std::vector<SimPart>* out);
