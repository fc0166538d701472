// ATA identity and S.M.A.R.T. of IDE disks, asked through the kernel's IDE
// requests (HDIO_*), and the texts the disk pages show from them.
//
// Contract:
// - The identify, attribute data and threshold blocks are the drive's
//   512-byte blocks, 16-bit numbers little-endian as the drive sends them;
//   on this little-endian host no fix-up is needed.
// - A bad block checksum only warns; the block is used.
// - Printed texts go to standard output; failures are logged.
// - No locks, no state: every routine runs in the caller's thread and closes
//   what it opens.
#pragma once

#include <cstdint>

struct AtaIdentify {
  uint16_t word[256];  // 0: bit 15 packet device; 10-19 serial; 23-26 firmware; 27-46 model
  const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(word); }
};
static_assert(sizeof(AtaIdentify) == 512);

struct __attribute__((packed)) SmartAttribute {
  uint8_t id;  // 0: empty slot
  uint16_t flags;  // bit 0 pre-failure, bit 1 updated online
  uint8_t current;
  uint8_t worst;
  uint8_t raw[6];  // least significant first
  uint8_t reserved;
};
static_assert(sizeof(SmartAttribute) == 12);

constexpr int kSmartSlots = 30;

struct __attribute__((packed)) SmartValues {
  uint16_t revision;
  SmartAttribute attr[kSmartSlots];
  uint8_t offline_status;
  uint8_t self_test_status;
  uint16_t offline_time;
  uint8_t vendor1;
  uint8_t offline_capability;
  uint16_t smart_capability;
  uint8_t errlog_capability;
  uint8_t vendor2;
  uint8_t short_test_time;
  uint8_t extended_test_time;
  uint8_t conveyance_test_time;
  uint8_t reserved[11];
  uint8_t vendor[125];
  uint8_t checksum;  // the 8-bit sum of all 512 bytes is 0
};
static_assert(sizeof(SmartValues) == 512);
static_assert(__builtin_offsetof(SmartValues, offline_time) == 364);
static_assert(__builtin_offsetof(SmartValues, smart_capability) == 368);

struct __attribute__((packed)) SmartThreshold {
  uint8_t id;
  uint8_t threshold;
  uint8_t reserved[10];
};
struct __attribute__((packed)) SmartThresholds {
  uint16_t revision;
  SmartThreshold thr[kSmartSlots];
  uint8_t reserved[149];
  uint8_t checksum;
};
static_assert(sizeof(SmartThresholds) == 512);

// Command indexes of linux_ata_command_interface.
enum {
  kAtaSmartEnable = 0,
  kAtaSmartDisable = 1,
  kAtaSmartAutoSave = 2,
  kAtaSmartImmediateOffline = 3,
  kAtaSmartAutoOffline = 4,
  kAtaSmartStatus = 5,
  kAtaSmartStatusCheck = 6,
  kAtaSmartReadValues = 7,
  kAtaSmartReadThresholds = 8,
  kAtaSmartReadLog = 9,
  kAtaIdentify = 10,
  kAtaPacketIdentify = 11,
  kAtaCheckPowerMode = 12,
  kAtaSmartWriteLog = 13,
};

// 0, 1 (status check: a threshold exceeded) or -1 (ENOSYS above 13).
int linux_ata_command_interface(int fd, int command, int select, char* data);
int smart_command_handler(int fd, int command, int select, char* data);
// 0 an ATA disk; packet device type + 1; -1 when neither identify works.
int smart_read_identity(int fd, AtaIdentify* id);
// 1 on, 0 off, -1 unknown.
int smart_is_enabled(const AtaIdentify* id);
int smart_status_check(int fd);
int smart_read_values(int fd, SmartValues* data);
int smart_read_thresholds(int fd, SmartThresholds* thr);
int64_t smart_attribute_raw(const SmartAttribute* a);
// "%3hu %s" with the id and its name; out: at least 64 bytes.
void smart_attribute_name(char* out, int id);
// The identify text at word `first` of `chars` characters, swapped into
// reading order and trimmed; out: at least chars + 1 bytes.
void smart_format_id_string(char* out, const AtaIdentify* id, int first, int chars);
// User capacity with thousands separators into out (at least 32 bytes); the byte count.
uint64_t smart_capacity_string(const AtaIdentify* id, char* out);
// mode 0 all, 1 pre-failure attributes failing now, 2 those failed in the past.
void smart_print_attributes(const SmartValues* data, const SmartThresholds* thr, int mode);

// 1 enabled, 0 disabled, -1 disk unreadable, unidentified or a packet device.
int SMART_GetDiskInfo(const char* dev, AtaIdentify* id, SmartValues* data);
// 0 with the raw value of the first temperature attribute; -1 none.
int SMART_GetTemperature(const SmartValues* data, int64_t* out);
// The status check when S.M.A.R.T. is on, else -1.
int SMART_CheckDiskStatus(const char* dev, AtaIdentify* id);
