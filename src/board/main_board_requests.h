// Requests of the main board device "/dev/hx320_main" and their argument
// records. Request words are the board's own (PowerPC encoding: direction in
// the top three bits, 1 none, 2 read, 4 write; then the size, type 'D', number).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/byte_order.h"

constexpr const char* kMainBoardDevice = "/dev/hx320_main";

constexpr uint32_t kHX320_I2C_READ = 0x40104473;        // _IOR(0x44, 115, 16)
constexpr uint32_t kHX320_I2C_WRITE = 0xC0104474;       // _IOWR(0x44, 116, 16)
constexpr uint32_t kHX320_I2C_PAGE_WRITE = 0xC0304475;  // _IOWR(0x44, 117, 48)

// Requests of the core: the driver's automatic time sync (one word) and the
// schedule window that holds now (the 92-byte window record).
constexpr uint32_t kHX320_AUTO_TIME_SYNC = 0x40044411;  // _IOR(0x44, 0x11, 4)
constexpr uint32_t kHX320_SCHED_WINDOW = 0x405C4451;    // _IOR(0x44, 0x51, 92)

// The channel count the driver serves (one word).
constexpr uint32_t kHX320_CHANNEL_COUNT = 0x80044465;  // _IOW(0x44, 0x65, 4)

// Shutdown notices (one word; 20,000 with the halt and reboot notices).
constexpr uint32_t kHX320_HALT_NOTICE = 0x80044468;    // _IOW(0x44, 0x68, 4)
constexpr uint32_t kHX320_REBOOT_NOTICE = 0x80044469;  // _IOW(0x44, 0x69, 4)
constexpr uint32_t kHX320_EXIT_NOTICE = 0x80044403;    // _IOW(0x44, 3, 4)

// The clock block: {DST start, DST end, shift seconds, DST-on | zone x 2}.
constexpr uint32_t kHX320_SET_CLOCK = 0x4010445B;  // _IOR(0x44, 91, 16)

constexpr uint8_t kI2CEepromAddr = 0xA0;
constexpr uint8_t kI2CRtcAddr = 0xD0;
constexpr uint32_t kEepromPageSize = 32;

#pragma pack(push, 1)
// One register transfer; words big-endian as the board's driver reads them.
struct tI2CRequest {
  u8 addr;     // 8-bit (write) device address
  u8 data;     // byte to write, or the byte read back
  u8 zero[2];
  be32 reg;    // register address
  be32 width;  // register address width: 2 for the EEPROM, 1 otherwise
  be32 flag;   // 1 for the EEPROM and the device at 0xD0
};
struct tI2CPageRequest {
  tI2CRequest hdr;
  u8 data[kEepromPageSize];
};
#pragma pack(pop)
static_assert(sizeof(tI2CRequest) == 16);
static_assert(offsetof(tI2CRequest, reg) == 4 && offsetof(tI2CRequest, width) == 8 &&
              offsetof(tI2CRequest, flag) == 12);
static_assert(sizeof(tI2CPageRequest) == 48 && offsetof(tI2CPageRequest, data) == 16);

// Size field of a request word: the driver copies that many bytes of the argument.
constexpr size_t HX320_RequestSize(uint32_t word) { return (word >> 16) & 0x1FFF; }
static_assert(HX320_RequestSize(kHX320_I2C_READ) == sizeof(tI2CRequest));
static_assert(HX320_RequestSize(kHX320_I2C_PAGE_WRITE) == sizeof(tI2CPageRequest));
static_assert(HX320_RequestSize(kHX320_AUTO_TIME_SYNC) == 4);
static_assert(HX320_RequestSize(kHX320_SCHED_WINDOW) == 92);
static_assert(HX320_RequestSize(kHX320_HALT_NOTICE) == 4 && HX320_RequestSize(kHX320_REBOOT_NOTICE) == 4 &&
              HX320_RequestSize(kHX320_EXIT_NOTICE) == 4);
static_assert(HX320_RequestSize(kHX320_SET_CLOCK) == 16);
