/*
 * Asks IDE disks for their identity and S.M.A.R.T. data through the kernel's HDIO requests and
 * turns the answers into numbers and printed text. The entry points that take a device name open
 * and identify the disk first, go on only if the identity says S.M.A.R.T. is on, and close the
 * descriptor before they return. Block reads pass through smart_command_handler, which checks and
 * clears the caller's buffer, to linux_ata_command_interface, which picks the kernel request. The
 * identity and data blocks belong to the caller, and the formatting routines work on them without
 * touching the disk.
 */
#include "disk/smart.h"

#include <fcntl.h>
#include <linux/hdreg.h>

#include <bit>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/debug_print.h"
#include "hal/hal.h"

namespace {

struct AtaCommand {
  const char* name;
  // These four stand in the order in which HDIO_DRIVE_CMD expects its first four bytes, so a row
  // can be copied straight into the request.
  uint8_t command, sector, feature, count;
  // The number is an index into the request buffer. Index 0 is the command byte itself, which
  // select never replaces, so 0 is free to mean none.
  int select_at;  // 1 sector number, 3 sector count, 0 none
};
// Indexed directly by the kAta constants, so the rows must keep their order.
constexpr AtaCommand kCommands[] = {
    {"SMART ENABLE", 0xB0, 1, 0xD8, 0, 0},
    {"SMART DISABLE", 0xB0, 1, 0xD9, 0, 0},
    {"SMART AUTOMATIC ATTRIBUTE SAVE", 0xB0, 0, 0xD2, 0, 3},
    {"SMART IMMEDIATE OFFLINE", 0xB0, 0, 0xD4, 0, 1},
    {"SMART AUTO OFFLINE", 0xB0, 0, 0xDB, 0, 3},
    {"SMART STATUS", 0xB0, 0, 0xDA, 0, 0},
    {"SMART STATUS CHECK", 0xB0, 0, 0xDA, 0, 0},
    {"SMART READ ATTRIBUTE VALUES", 0xB0, 0, 0xD0, 1, 0},
    {"SMART READ ATTRIBUTE THRESHOLDS", 0xB0, 1, 0xD1, 1, 0},
    {"SMART READ LOG", 0xB0, 0, 0xD5, 1, 1},
    {"IDENTIFY DEVICE", 0xEC, 0, 0, 1, 0},
    {"IDENTIFY PACKET DEVICE", 0xA1, 0, 0, 1, 0},
    {"CHECK POWER MODE", 0xE5, 0, 0, 0, 0},
    {"SMART WRITE LOG", 0xB0, 0, 0xD6, 1, 1},
    {"WARNING (UNDEFINED COMMAND)", 0, 0, 0, 0, 0},
};
constexpr int kLastCommand = kAtaSmartWriteLog;
// Index 13 is the last command, which makes 14 rows, and the closing warning row makes 15. This
// catches a missing row but not two rows in the wrong order.
static_assert(sizeof(kCommands) / sizeof(kCommands[0]) == kLastCommand + 2);

// S.M.A.R.T. commands carry 0x4F and 0xC2 in the cylinder registers. The status command returns
// them unchanged while no threshold is exceeded and as 0xF4 and 0x2C once one is.
constexpr uint8_t kStatusGoodLo = 0x4F, kStatusGoodHi = 0xC2, kStatusBadLo = 0xF4, kStatusBadHi = 0x2C;

// Adds 512 bytes modulo 256; the checksum byte is chosen to bring the sum to 0. If the other 511
// bytes end in 0x34, the checksum is 0xCC. Byte order inside words doesn't change the sum, so it
// can be taken before or after a conversion.
uint8_t sum8(const void* p) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  uint8_t s = 0;
  for (int i = 0; i < 512; ++i) s = static_cast<uint8_t>(s + b[i]);
  return s;
}

uint16_t le16_to_host(uint16_t v) {
  if constexpr (std::endian::native == std::endian::big) return static_cast<uint16_t>((v >> 8) | (v << 8));
  return v;
}

// Uses HDIO_DRIVE_TASK because the answer is in the cylinder registers, which HDIO_DRIVE_CMD
// doesn't hand back. The kernel overwrites r with the registers after the command, and a pair that
// fits neither signature is reported as -1.
int status_check(int fd) {
  unsigned char r[7] = {0xB0, 0xDA, 0, 0, kStatusGoodLo, kStatusGoodHi, 0};
  if (hal_ioctl(fd, HDIO_DRIVE_TASK, r) != 0) {
    printf("Error SMART Status command failed : %s\n", strerror(errno));
    return -1;
  }
  if (r[4] == kStatusGoodLo && r[5] == kStatusGoodHi) return 0;
  if (r[4] == kStatusBadLo && r[5] == kStatusBadHi) return 1;
  printf("Error SMART Status command failed : %s\n", strerror(errno));
  printf("Register values returned from SMART Status command are:\n");
  printf("CMD=0x%02x\n", r[0]);
  printf("FR =0x%02x\n", r[1]);
  printf("NS =0x%02x\n", r[2]);
  printf("SC =0x%02x\n", r[3]);
  printf("CL =0x%02x\n", r[4]);
  printf("CH =0x%02x\n", r[5]);
  printf("SEL=0x%02x\n", r[6]);
  return -1;
}

// Sends one sector to the log whose address is select. The data must follow the request structure
// directly in the same buffer, and the sector count of 1 must agree with the out_size of 512. data
// must hold 512 readable bytes.
int write_log(int fd, int select, const char* data) {
  unsigned char task[sizeof(ide_task_request_t) + 512] = {};
  auto* req = reinterpret_cast<ide_task_request_t*>(task);
  auto* tf = reinterpret_cast<task_struct_t*>(req->io_ports);
  tf->feature = 0xD6;
  tf->sector_count = 1;
  tf->sector_number = static_cast<uint8_t>(select);
  tf->low_cylinder = kStatusGoodLo;
  tf->high_cylinder = kStatusGoodHi;
  tf->command = 0xB0;
  req->data_phase = TASKFILE_OUT;
  req->req_cmd = IDE_DRIVE_TASK_OUT;
  req->out_size = 512;
  memcpy(task + sizeof(ide_task_request_t), data, 512);
  return hal_ioctl(fd, HDIO_DRIVE_TASKFILE, task) == 0 ? 0 : -1;
}

void trim(char* s) {
  size_t n = strlen(s), start = 0;
  while (start < n && isspace(static_cast<unsigned char>(s[start]))) ++start;
  while (n > start && isspace(static_cast<unsigned char>(s[n - 1]))) --n;
  // Source and target overlap, hence memmove. For a text of blanks only, start has reached n and
  // the result is the empty string.
  memmove(s, s + start, n - start);
  s[n - start] = '\0';
}

// The ATA standard leaves the meaning of these ids to the vendors, so the names are customary and
// unknown ids must be expected. The longest name here has 23 characters, which with the id in
// front makes 27 and fits the 28-character column of the attribute table.
const char* attribute_name(int id) {
  switch (id) {
    case 1: return "Raw_Read_Error_Rate";
    case 2: return "Throughput_Performance";
    case 3: return "Spin_Up_Time";
    case 4: return "Start_Stop_Count";
    case 5: return "Reallocated_Sector_Ct";
    case 6: return "Read_Channel_Margin";
    case 7: return "Seek_Error_Rate";
    case 8: return "Seek_Time_Performance";
    case 9: return "Power_On_Hours";
    case 10: return "Spin_Retry_Count";
    case 11: return "Calibration_Retry_Count";
    case 12: return "Power_Cycle_Count";
    case 13: return "Read_Soft_Error_Rate";
    case 191: case 221: return "G-Sense_Error_Rate";
    case 192: return "Power-Off_Retract_Count";
    case 193: case 225: return "Load_Cycle_Count";
    case 194: case 231: return "Temperature_Celsius";
    case 195: return "Hardware_ECC_Recovered";
    case 196: return "Reallocated_Event_Count";
    case 197: return "Current_Pending_Sector";
    case 198: return "Offline_Uncorrectable";
    case 199: return "UDMA_CRC_Error_Count";
    case 200: return "Multi_Zone_Error_Rate";
    case 201: return "Soft_Read_Error_Rate";
    case 202: return "TA_Increase_Count";
    case 203: return "Run_Out_Cancel";
    case 204: return "Shock_Count_Write_Opern";
    case 205: return "Shock_Rate_Write_Opern";
    case 206: return "Flying_Height";
    case 207: return "Spin_High_Current";
    case 208: return "Spin_Buzz";
    case 209: return "Offline_Seek_Performnce";
    case 220: return "Disk_Shift";
    case 222: return "Loaded_Hours";
    case 223: return "Load_Retry_Count";
    case 224: return "Load_Friction";
    case 226: return "Load-in_Time";
    case 227: return "Torq-amp_Count";
    case 228: return "Power-off_Retract_Count";
    case 230: return "Head_Amplitude";
    case 240: return "Head_Flying_Hours";
    case 250: return "Read_Error_Retry_Rate";
    default: return "Unknown_Attribute";
  }
}

void print_identity(const AtaIdentify* id) {
  char model[41], serial[21], firmware[9], capacity[32];
  smart_format_id_string(model, id, 27, 40);
  smart_format_id_string(serial, id, 10, 20);
  smart_format_id_string(firmware, id, 23, 8);
  uint64_t bytes = smart_capacity_string(id, capacity);
  printf("Model : %.40s\n", model);
  printf("SN : %.20s\n", serial);
  printf("Firmware Version : %.8s\n", firmware);
  // The shift divides by 2^30, so the figure in brackets is lower than the decimal one:
  // 500,107,862,016 bytes show as 465 GB.
  printf("User Capacity : %s bytes (%llu GB)\n", capacity, static_cast<unsigned long long>(bytes >> 30));
}

// Opens and identifies an ATA disk; the descriptor, or -1 (closed).
int open_identified(const char* dev, AtaIdentify* id) {
  int fd = hal_open(dev, O_RDONLY | O_NONBLOCK);
  if (fd < 0) {
    COM_DBG("open(%s) error : %s\n", dev, strerror(errno));
    return -1;
  }
  // The identity routine returns a positive number for a packet device, so this test turns those
  // away together with disks that can't be identified.
  if (smart_read_identity(fd, id) != 0) {
    hal_close(fd);
    return -1;
  }
  print_identity(id);
  return fd;
}

}  // namespace

// Status check and log writing have kernel requests of their own; the other commands share
// HDIO_DRIVE_CMD with a buffer built from the table. data may be null here, in which case a reply
// is dropped and a log write is refused.
int linux_ata_command_interface(int fd, int command, int select, char* data) {
  if (command < 0 || command > kLastCommand) {
    printf("Unrecognized command %d in linux_ata_command_interface()\n", command);
    errno = ENOSYS;
    return -1;
  }
  if (command == kAtaSmartStatusCheck) return status_check(fd);
  if (command == kAtaSmartWriteLog) return data ? write_log(fd, select, data) : -1;
  const AtaCommand& c = kCommands[command];
  // Four command bytes followed by room for one sector; the kernel writes its reply over the same
  // buffer. The cylinder signature isn't set here because the kernel adds it to S.M.A.R.T.
  // commands sent this way.
  unsigned char buf[4 + 512] = {c.command, c.sector, c.feature, c.count};
  if (c.select_at) buf[c.select_at] = static_cast<unsigned char>(select);
  if (command == kAtaIdentify || command == kAtaPacketIdentify) {
    // A packet device answers the other identify: swap them when the
    // kernel's stored identity says so.
    uint16_t stored[256];
    if (hal_ioctl(fd, HDIO_GET_IDENTITY, stored) == 0 && (le16_to_host(stored[0]) & 0x8000))
      buf[0] = command == kAtaIdentify ? 0xA1 : 0xEC;
  }
  if (hal_ioctl(fd, HDIO_DRIVE_CMD, buf) != 0) return -1;
  // The power mode comes back in the sector count register, which is the third byte of the reply,
  // so data needs only one byte for this command.
  if (command == kAtaCheckPowerMode) {
    if (data) data[0] = static_cast<char>(buf[2]);
  } else if (c.count && data) {
    memcpy(data, buf + 4, 512);
  }
  return 0;
}

int smart_command_handler(int fd, int command, int select, char* data) {
  if (command >= kAtaSmartReadValues && command <= kAtaSmartWriteLog && !data) {
    printf("REPORT-IOCTL: Unable to execute command %s : data destination address is NULL\n",
           kCommands[command].name);
    return -1;
  }
  // Clearing first means that a failed read leaves zeros and not an earlier disk's data. The log
  // write is left out because its data is input, and the power mode clears a single byte because
  // its buffer may be no larger.
  if (command >= kAtaSmartReadValues && command <= kAtaPacketIdentify) memset(data, 0, 512);
  if (command == kAtaCheckPowerMode) data[0] = 0;
  // Callers print strerror(errno) after a failure, so an error left from earlier work must not
  // show up there.
  errno = 0;
  return linux_ata_command_interface(fd, command, select, data);
}

int smart_read_identity(int fd, AtaIdentify* id) {
  char* buf = reinterpret_cast<char*>(id->word);
  // Both identify commands are tried. A disk normally rejects the packet form and answers the
  // second; for a device the kernel knows as a packet device, the opcodes are swapped further
  // down, so it too is reached by the second try.
  if (smart_command_handler(fd, kAtaPacketIdentify, 0, buf) != 0 &&
      smart_command_handler(fd, kAtaIdentify, 0, buf) != 0)
    return -1;
  // Conversion starts at word 47 because the serial, firmware and model texts lie before it and
  // smart_format_id_string reads them as the bytes the drive sent.
  for (int i = 47; i < 256; ++i) id->word[i] = le16_to_host(id->word[i]);
  // The signature is the low byte of word 255 (the checksum is its high
  // byte): on this little-endian host that is byte 510 of the block.
  if ((id->word[255] & 0xFF) == 0xA5 && sum8(id) != 0) printf("Drive Identity Structure : chksum error\n");
  // The packet flag sits in the second byte of word 0, which stays as sent.
  uint8_t high = id->bytes()[1];
  if (!(high & 0x80)) return 0;
  // The low five bits are the packet device type. A first word of 0x8580 has the high byte 0x85,
  // so type 5, a CD-ROM, gives 6. Adding 1 keeps type 0 apart from the 0 that means an ATA disk.
  return (high & 0x1F) + 1;
}

int smart_is_enabled(const AtaIdentify* id) {
  // Bits 15 and 14 of word 87 must read 01 for words 85 to 87 to be valid; otherwise the enabled
  // bit in word 85 says nothing and the answer is unknown.
  if ((id->word[87] & 0xC000) != 0x4000) return -1;
  return id->word[85] & 1;
}

int smart_status_check(int fd) { return linux_ata_command_interface(fd, kAtaSmartStatusCheck, 0, nullptr); }

int smart_read_values(int fd, SmartValues* data) {
  if (smart_command_handler(fd, kAtaSmartReadValues, 0, reinterpret_cast<char*>(data)) != 0) {
    printf("Error SMART Values Read failed : %s\n", strerror(errno));
    return -1;
  }
  if (sum8(data) != 0) printf("SMART Attribute Data Structure : checksum fail\n");
  data->revision = le16_to_host(data->revision);
  data->offline_time = le16_to_host(data->offline_time);
  data->smart_capability = le16_to_host(data->smart_capability);
  // Only the 16-bit fields are converted. The raw bytes stay in the drive's order, which
  // smart_attribute_raw expects.
  for (SmartAttribute& a : data->attr) a.flags = le16_to_host(a.flags);
  return 0;
}

int smart_read_thresholds(int fd, SmartThresholds* thr) {
  if (smart_command_handler(fd, kAtaSmartReadThresholds, 0, reinterpret_cast<char*>(thr)) != 0) {
    printf("Error SMART Thresholds Read failed : %s\n", strerror(errno));
    return -1;
  }
  if (sum8(thr) != 0) printf("SMART Attribute Thresholds Structure : checksum error\n");
  // The revision is the only number here wider than a byte, so nothing else needs converting.
  thr->revision = le16_to_host(thr->revision);
  return 0;
}

int64_t smart_attribute_raw(const SmartAttribute* a) {
  // Many drives pack further readings, such as a minimum and maximum, into the upper bytes of
  // these two attributes, so only the low 16 bits count. Raw bytes 0x23, 0, 0x14, 0, 0, 0 give 35
  // for id 194, but 1310755 for an id that uses all six.
  if (a->id == 3 || a->id == 194) return a->raw[0] | (a->raw[1] << 8);
  int64_t v = 0;
  for (int i = 5; i >= 0; --i) v = (v << 8) | a->raw[i];
  return v;
}

void smart_attribute_name(char* out, int id) {
  snprintf(out, 64, "%3hu %s", static_cast<unsigned short>(id), attribute_name(id));
}

// first counts words, so the text starts at byte 2 * first. Stored bytes "DW C" come out as "WDC "
// and are trimmed to "WDC". chars should be even, since the loop copies whole pairs.
void smart_format_id_string(char* out, const AtaIdentify* id, int first, int chars) {
  if (chars > 64) chars = 64;
  const uint8_t* b = id->bytes() + 2 * first;
  // The drive sends the two characters of each word swapped.
  for (int i = 0; i + 1 < chars; i += 2) {
    out[i] = static_cast<char>(b[i + 1]);
    out[i + 1] = static_cast<char>(b[i]);
  }
  out[chars] = '\0';
  trim(out);
}

uint64_t smart_capacity_string(const AtaIdentify* id, char* out) {
  const uint16_t* w = id->word;
  uint64_t sectors = 0;
  // Bit 9 of word 49 announces LBA addressing; without it the sector count stays 0 and the text is
  // "0".
  if (w[49] & 0x200) {
    uint64_t lba28 = w[60] | (uint64_t{w[61]} << 16);
    sectors = lba28;
    // Word 83 is valid when its top two bits read 01, and its bit 10 announces 48-bit addressing.
    // The 28-bit count stops at 268435455 sectors on large disks, so the longer count is taken
    // unless it is the smaller one.
    if ((w[83] & 0xC000) == 0x4000 && (w[83] & 0x400)) {
      uint64_t lba48 = w[100] | (uint64_t{w[101]} << 16) | (uint64_t{w[102]} << 32) | (uint64_t{w[103]} << 48);
      if ((lba48 >> 32) || lba48 >= lba28) sectors = lba48;
    }
  }
  uint64_t bytes = sectors * 512;
  int n = 0;
  bool started = false;
  // Walks down in groups of three digits, skipping empty leading groups; the test div > 1 keeps
  // the last group so that zero still prints. 976773168 sectors are 500107862016 bytes, printed as
  // 500 and then ,107 ,862 ,016. The largest 64-bit value needs 26 characters, within the 32 of
  // out.
  for (uint64_t div = 1000000000000000000ULL; div; div /= 1000) {
    uint64_t group = started ? bytes / div % 1000 : bytes / div;
    if (!started && group == 0 && div > 1) continue;
    n += started ? snprintf(out + n, 32 - n, "%c%03llu", ',', static_cast<unsigned long long>(group))
                 : snprintf(out + n, 32 - n, "%llu", static_cast<unsigned long long>(group));
    started = true;
  }
  return bytes;
}

// Value and threshold are paired by slot number, not by id. The heading is printed with the first
// row that passes the mode's filter, so a disk with nothing to report prints nothing at all.
void smart_print_attributes(const SmartValues* data, const SmartThresholds* thr, int mode) {
  bool header = false;
  for (int i = 0; i < kSmartSlots; ++i) {
    const SmartAttribute& a = data->attr[i];
    const SmartThreshold& t = thr->thr[i];
    if (!a.id) continue;
    // Normalised values fall as a disk wears, so at or below the threshold means failed. With a
    // threshold of 36, a current value of 30 is failing now, while a current 100 with a worst of
    // 20 failed in the past.
    bool failing_now = t.threshold >= a.current;
    bool failed_before = t.threshold >= a.worst;
    if (mode == 1 && !((a.flags & 1) && failing_now)) continue;
    if (mode == 2 && !failed_before) continue;
    if (!header) {
      if (mode == 0) {
        printf("SMART Attributes Data Structure revision number: %d\n", data->revision);
        printf("Vendor Specific SMART Attributes with Thresholds:\n");
      }
      printf("ID# ATTRIBUTE_NAME          FLAG     VALUE WORST THRESH TYPE      UPDATED  WHEN_FAILED RAW_VALUE\n");
      header = true;
    }
    char name[64];
    smart_attribute_name(name, a.id);
    printf("%-28s0x%04x   %.3d   %.3d   %.3d    %-10s%-9s%-12s%lld\n", name, a.flags, a.current, a.worst,
           t.threshold, (a.flags & 1) ? "Pre-fail" : "Old_age", (a.flags & 2) ? "Always" : "Offline",
           failing_now ? "FAILING_NOW" : failed_before ? "In_the_past" : "    -",
           static_cast<long long>(smart_attribute_raw(&a)));
    // A different id in the same threshold slot means that the row above was judged by another
    // attribute's limit, so both names are shown.
    if (t.id != a.id) {
      char other[64];
      smart_attribute_name(other, t.id);
      printf("%-28s<== Data Page      |  WARNING: PREVIOUS ATTRIBUTE HAS TWO\n", name);
      printf("%-28s<== Threshold Page |  INCONSISTENT IDENTITIES IN THE DATA\n", other);
    }
  }
  if (header) printf("\n");
}

int SMART_GetDiskInfo(const char* dev, AtaIdentify* id, SmartValues* data) {
  if (!dev || !id || !data) return -1;
  int fd = open_identified(dev, id);
  if (fd < 0) return -1;
  int enabled = smart_is_enabled(id);
  // Without S.M.A.R.T. the function returns here with 0 or -1 and data is left untouched.
  if (enabled != 1) {
    COM_DBG("[%s] SMART status : [%s]\n", dev, enabled == 0 ? "Disable" : "Unknown");
    hal_close(fd);
    return enabled;
  }
  // The result 1 says only that S.M.A.R.T. is on. If this read fails, the command handler has
  // already cleared data, so its slots all count as empty.
  if (smart_read_values(fd, data) == 0) {
    for (const SmartAttribute& a : data->attr) {
      const char* name = nullptr;
      switch (a.id) {
        case 9: name = "Power_On_Hours"; break;
        case 10: name = "Spin_Retry_Count"; break;
        case 11: name = "Calibration_Retry_Count"; break;
        case 12: name = "Power_Cycle_Count"; break;
        case 194: case 220: case 231: name = "Temperature_Celsius"; break;
      }
      if (name) printf("[0x%02X] %s : %lld\n", a.id, name, static_cast<long long>(smart_attribute_raw(&a)));
    }
  }
  hal_close(fd);
  return 1;
}

// Works on values read earlier and doesn't touch the disk. The first matching slot wins, and out
// keeps its old content when none matches.
int SMART_GetTemperature(const SmartValues* data, int64_t* out) {
  if (!data || !out) return -1;
  for (const SmartAttribute& a : data->attr) {
    if (a.id != 194 && a.id != 220 && a.id != 231) continue;
    *out = smart_attribute_raw(&a);
    printf("[0x%02X] Temperature_Celsius : %lld\n", a.id, static_cast<long long>(*out));
    return 0;
  }
  return -1;
}

int SMART_CheckDiskStatus(const char* dev, AtaIdentify* id) {
  if (!dev || !id) return -1;
  int fd = open_identified(dev, id);
  if (fd < 0) return -1;
  // A drive rejects S.M.A.R.T. commands while the feature is off, so the status is asked only when
  // the identity shows it on. A result of -1 therefore covers off, unknown and a failed check
  // alike.
  int rc = smart_is_enabled(id) == 1 ? smart_status_check(fd) : -1;
  hal_close(fd);
  return rc;
}
