/*
 * Finds the partitions in the first bytes of a disk image and lists them as sector ranges. The
 * MBR's two signature bytes gate everything; a protective type in its first row then hands the job
 * to the GPT reader, with no return to the MBR rows if that finds nothing. Both paths copy packed
 * rows out of the buffer, drop ranges that miss the disk, and number a partition by its row, so
 * skipped rows leave gaps in the numbers.
 */
#include "sim/part_table.h"

#include <cstring>

#include "common/byte_order.h"

namespace {

#pragma pack(push, 1)
struct MbrRow {
  uint8_t status;
  uint8_t chs_first[3];
  uint8_t type;
  uint8_t chs_last[3];
  le32 first;
  le32 count;
};
struct GptHeader {
  char signature[8];  // "EFI PART"
  le32 revision;
  le32 header_size;
  le32 header_crc;
  le32 reserved;
  le64 current_lba;
  le64 backup_lba;
  le64 first_usable;
  le64 last_usable;
  uint8_t disk_guid[16];
  le64 rows_lba;
  le32 row_count;
  le32 row_size;
  le32 rows_crc;
};
struct GptRow {
  uint8_t type_guid[16];
  uint8_t part_guid[16];
  le64 first;
  le64 last;
  le64 attributes;
  uint8_t name[72];
};
#pragma pack(pop)
static_assert(sizeof(MbrRow) == 16 && offsetof(MbrRow, type) == 4 && offsetof(MbrRow, first) == 8);
static_assert(sizeof(GptHeader) == 92 && offsetof(GptHeader, rows_lba) == 72 && offsetof(GptHeader, row_size) == 84);
static_assert(sizeof(GptRow) == 128 && offsetof(GptRow, first) == 32 && offsetof(GptRow, last) == 40);

constexpr size_t kMbrRows = 446;
constexpr uint8_t kProtectiveType = 0xEE;

// Subtracts rather than adding first + count, which could wrap. With 10000 sectors, first 2048
// leaves 7952, so a count of 8000 fails.
bool fits(uint64_t first, uint64_t count, uint64_t disk_sectors) {
  return first > 0 && count > 0 && first < disk_sectors && count <= disk_sectors - first;
}

int parse_gpt(const uint8_t* buf, size_t len, uint64_t disk_sectors, std::vector<SimPart>* out) {
  if (len < 512 + sizeof(GptHeader)) return 0;
  GptHeader h;
  memcpy(&h, buf + 512, sizeof(h));
  if (memcmp(h.signature, "EFI PART", 8) != 0) return 0;
  uint64_t rows_lba = h.rows_lba;
  uint32_t count = h.row_count, size = h.row_size;
  // Rows may be wider than GptRow but not narrower. Bounding rows_lba by the buffer also keeps the
  // multiplication by 512 from overflowing.
  if (size < sizeof(GptRow) || rows_lba == 0 || rows_lba >= len / 512) return 0;
  for (uint32_t i = 0; i < count && i < 128; ++i) {
    uint64_t off = rows_lba * 512 + static_cast<uint64_t>(i) * size;
    // Later rows lie further on, so the first one cut off ends the scan.
    if (off + sizeof(GptRow) > len) break;
    GptRow r;
    memcpy(&r, buf + off, sizeof(r));
    static const uint8_t kUnused[16] = {};
    uint64_t first = r.first, last = r.last;
    if (memcmp(r.type_guid, kUnused, 16) == 0 || last < first) continue;
    // last is inclusive: 2048 to 4095 is 2048 sectors.
    if (!fits(first, last - first + 1, disk_sectors)) continue;
    out->push_back({static_cast<int>(i + 1), first, last - first + 1});
  }
  return static_cast<int>(out->size());
}

}  // namespace

int SIM_ParsePartTable(const uint8_t* buf, size_t len, uint64_t disk_sectors, std::vector<SimPart>* out) {
  out->clear();
  if (!buf || len < 512 || buf[510] != 0x55 || buf[511] != 0xAA) return 0;
  MbrRow rows[4];
  memcpy(rows, buf + kMbrRows, sizeof(rows));
  if (rows[0].type == kProtectiveType) return parse_gpt(buf, len, disk_sectors, out);
  for (int i = 0; i < 4; ++i) {
    // Extended containers hold no bytes of their own; logical rows are not served.
    uint8_t t = rows[i].type;
    if (t == 0 || t == 0x05 || t == 0x0F || t == 0x85) continue;
    if (!fits(rows[i].first, rows[i].count, disk_sectors)) continue;
    out->push_back({i + 1, rows[i].first, rows[i].count});
  }
  return static_cast<int>(out->size());
}
