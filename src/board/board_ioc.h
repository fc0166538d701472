// Request words of the DSP boards' and the AH8xx chips' drivers, shared by
// the program's side and the stand-in board. The words are the board's own
// (PowerPC encoding: direction in the top three bits, 1 none, 2 read,
// 4 write; then 13 bits of size, the type and the number), never the host's
// _IOW, whose direction bits differ.
#pragma once

#include <cstdint>

constexpr uint32_t BoardIoc(uint32_t dir, uint32_t type, uint32_t nr, uint32_t size) {
  return (dir << 29) | ((size & 0x1FFF) << 16) | (type << 8) | nr;
}
constexpr uint32_t kIocNone = 1, kIocRead = 2, kIocWrite = 4;

// DSP command device (type 0x43) and data device (type 0x50).
constexpr uint32_t kSPI_IOC_SEND_CMD = 0x81004300;   // _IOW(0x43, 0, 256): one packet
constexpr uint32_t kSPI_IOC_FUNC_MASK = 0x80044301;  // _IOW(0x43, 1, 4): function mask, be32
constexpr uint32_t kSPI_IOC_DEC_STATUS = 0xC0045000; // _IOWR(0x50, 0, 4), no argument
// Carries 168 bytes (7 ring descriptors) although its size field says 24.
constexpr uint32_t kSPI_IOC_DATA_SETUP = 0xC0185002; // _IOWR(0x50, 2, 24)
constexpr uint32_t kSPI_IOC_PB_SIGNAL3 = 0x20005003; // _IO(0x50, 3)
constexpr uint32_t kSPI_IOC_PB_VIDEO = 0x20005004;   // _IO(0x50, 4)
constexpr uint32_t kSPI_IOC_PB_AUDIO = 0x20005005;   // _IO(0x50, 5)

// AH840/AH844 encoder and decoder devices (type 0x41). 4-byte arguments are
// be32 words, as the board's big-endian driver reads them.
constexpr uint32_t kAIDIOC_S_STD = 0x80044103;      // _IOW(0x41, 3, 4)
constexpr uint32_t kAIDIOC_S_CTRL = 0xC0104105;     // _IOWR(0x41, 5, 16)
constexpr uint32_t kAIDIOC_STOP = 0x80044107;       // _IOW(0x41, 7, 4)
constexpr uint32_t kAIDIOC_REC_START = 0x801C410E;  // _IOW(0x41, 14, 28)
constexpr uint32_t kAIDIOC_ENC16 = 0x40044110;      // _IOR(0x41, 16, 4)
constexpr uint32_t kAIDIOC_STOP_ALL = 0x20004111;   // _IO(0x41, 17)
constexpr uint32_t kAIDIOC_START_ALL = 0x20004112;  // _IO(0x41, 18)
constexpr uint32_t kAIDIOC_ENC19 = 0x40044113;      // _IOR(0x41, 19, 4)
constexpr uint32_t kAIDIOC_ENC_INFO = 0x40204115;   // _IOR(0x41, 21, 32)
constexpr uint32_t kAIDIOC_CH_MODE = 0x40044116;    // _IOR(0x41, 22, 4)
constexpr uint32_t kAIDIOC_PLAY_MODE = 0x40044128;  // _IOR(0x41, 40, 4)
constexpr uint32_t kAIDIOC_DEC41 = 0x40044129;      // _IOR(0x41, 41, 4)
constexpr uint32_t kAIDIOC_DEC_RESET = 0x2000412A;  // _IO(0x41, 42)
constexpr uint32_t kAIDIOC_HDR_WAIT = 0x4004412B;   // _IOR(0x41, 43, 4)
constexpr uint32_t kAIDIOC_BUF_QUERY = 0xC00C412C;  // _IOWR(0x41, 44, 12)
constexpr uint32_t kAIDIOC_DEC_ENABLE = 0x4004412D; // _IOR(0x41, 45, 4)
constexpr uint32_t kAIDIOC_DEC_INFO = 0x4020412E;   // _IOR(0x41, 46, 32)

static_assert(BoardIoc(kIocRead, 'D', 93, 824) == 0x4338445D);
static_assert(kSPI_IOC_SEND_CMD == BoardIoc(kIocWrite, 0x43, 0, 256));
static_assert(kSPI_IOC_FUNC_MASK == BoardIoc(kIocWrite, 0x43, 1, 4));
static_assert(kSPI_IOC_DEC_STATUS == BoardIoc(kIocRead | kIocWrite, 0x50, 0, 4));
static_assert(kSPI_IOC_DATA_SETUP == BoardIoc(kIocRead | kIocWrite, 0x50, 2, 24));
static_assert(kSPI_IOC_PB_VIDEO == BoardIoc(kIocNone, 0x50, 4, 0));
static_assert(kAIDIOC_S_CTRL == BoardIoc(kIocRead | kIocWrite, 0x41, 5, 16));
static_assert(kAIDIOC_REC_START == BoardIoc(kIocWrite, 0x41, 14, 28));
static_assert(kAIDIOC_BUF_QUERY == BoardIoc(kIocRead | kIocWrite, 0x41, 44, 12));
static_assert(kAIDIOC_DEC_INFO == BoardIoc(kIocRead, 0x41, 46, 32));
static_assert(kAIDIOC_STOP_ALL == BoardIoc(kIocNone, 0x41, 17, 0));

// The DSP command packet: {length, code, payload, sequence, XOR check, 1}.
constexpr int kSpiPktSize = 256;
constexpr int kSpiPktSeq = 253;
constexpr int kSpiPktCheck = 254;
constexpr int kSpiPktEnd = 255;
struct tSpiCmd {
  uint8_t b[kSpiPktSize];
};
static_assert(sizeof(tSpiCmd) == 256);
inline uint8_t SPI_CheckByte(const tSpiCmd& p) {
  uint8_t x = 0;
  for (int i = 0; i < kSpiPktCheck; ++i) x ^= p.b[i];
  return x;
}

// Device paths.
constexpr const char* kSpiCmdDevFmt = "/dev/spi_pci%d_cmd";
constexpr const char* kSpiDataDevFmt = "/dev/spi_pci%d_data";
constexpr const char* kAhEncDevFmt = "/dev/ah844ve%d";
constexpr const char* kAhDecDevFmt = "/dev/ah844vd%d";
constexpr uint32_t kSpiPciIdBase = 0x1107;
constexpr int kAhMajor = 248;
