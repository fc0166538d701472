// Requests of the SM502 display controller's driver "/dev/sm502" (type 0x49)
// and their argument records, shared by the program's side and the stand-in
// board. Words are in the board's encoding (board_ioc.h); argument words are
// big-endian, as the board's driver reads them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "board/board_ioc.h"
#include "common/byte_order.h"

constexpr const char* kSm502Device = "/dev/sm502";

constexpr uint32_t Sm502Ioc(uint32_t nr) { return BoardIoc(kIocWrite, 0x49, nr, 4); }

constexpr uint32_t kSM_IOCTL_READ = 0xC0084901;   // _IOWR(0x49, 1, 8)
constexpr uint32_t kSM_IOCTL_WRITE = 0x80084902;  // _IOW(0x49, 2, 8)
constexpr uint32_t kSM_IOCTL_POS0_X = 0x80044904;  // _IOW(0x49, 4, 4); 5: y
constexpr uint32_t kSM_IOCTL_POS1_X = 0x80044906;  // _IOW(0x49, 6, 4); 7: y
constexpr uint32_t kSM_IOCTL_POS0_X2 = 0x80044908;  // _IOW(0x49, 8, 4); 9: y
constexpr uint32_t kSM_IOCTL_POS1_X2 = 0x8004490A;  // _IOW(0x49, 10, 4); 11: y
constexpr uint32_t kSM_IOCTL_BAR_ON = 0x8004490C;   // _IOW(0x49, 12, 4): monitor
constexpr uint32_t kSM_IOCTL_BAR_OFF = 0x8004490D;  // _IOW(0x49, 13, 4): monitor
constexpr uint32_t kSM_IOCTL_RES = 0x800C490E;      // _IOW(0x49, 14, 12)
constexpr uint32_t kSM_IOCTL_FREQ0 = 0x8004490F;    // _IOW(0x49, 15, 4): Hz
constexpr uint32_t kSM_IOCTL_FREQ1 = 0x80044910;    // _IOW(0x49, 16, 4): Hz
constexpr uint32_t kSM_IOCTL_HIRES = 0x80044911;    // _IOW(0x49, 17, 4)
constexpr uint32_t kSM_IOCTL_GUI = 0x80044912;      // _IOW(0x49, 18, 4)
constexpr uint32_t kSM_IOCTL_21 = 0x80044915;       // _IOW(0x49, 21, 4): a, b, c, monitor

static_assert(kSM_IOCTL_READ == BoardIoc(kIocRead | kIocWrite, 0x49, 1, 8));
static_assert(kSM_IOCTL_WRITE == BoardIoc(kIocWrite, 0x49, 2, 8));
static_assert(kSM_IOCTL_RES == BoardIoc(kIocWrite, 0x49, 14, 12));
static_assert(kSM_IOCTL_POS0_X == Sm502Ioc(4) && kSM_IOCTL_POS1_X == Sm502Ioc(6));
static_assert(kSM_IOCTL_POS0_X2 == Sm502Ioc(8) && kSM_IOCTL_POS1_X2 == Sm502Ioc(10));
static_assert(kSM_IOCTL_BAR_ON == Sm502Ioc(12) && kSM_IOCTL_BAR_OFF == Sm502Ioc(13));
static_assert(kSM_IOCTL_FREQ0 == Sm502Ioc(15) && kSM_IOCTL_FREQ1 == Sm502Ioc(16));
static_assert(kSM_IOCTL_HIRES == Sm502Ioc(17) && kSM_IOCTL_GUI == Sm502Ioc(18));
static_assert(kSM_IOCTL_21 == Sm502Ioc(21));

#pragma pack(push, 1)
struct tSmReg {
  be32 reg;
  be32 value;  // read: filled by the driver
};
struct tSmRes {
  be32 mon, width, height;
};
#pragma pack(pop)
static_assert(sizeof(tSmReg) == 8 && sizeof(tSmRes) == 12);

// Picture position register of monitor m: kSmPosReg + m * kSmPosStride.
constexpr uint32_t kSmPosReg = 0x90004;
constexpr uint32_t kSmPosStride = 0x8000;
