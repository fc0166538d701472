// Why the unit booted: power on, power failure, reboot, a watchdog or a disk
// error, told apart by the newest event-log entry, the exit flags the last
// run left in the log header and the FPGA status bits that survive a reset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

struct StateDesc;

// Byte offsets of the event-log header image (StateDesc::syslog_hdr), big-endian words.
constexpr size_t kHdrVersion = 8;
constexpr size_t kHdrCleared0 = 12;
constexpr size_t kHdrSpModeIdx = 16;
constexpr size_t kHdrFirstCh = 20;
constexpr size_t kHdrCleared1 = 24;
constexpr size_t kHdrExitFlags = 28;  // written by the exit routine
constexpr size_t kHdrStatus = 32;     // one byte
constexpr size_t kHdrLastBoot = 36;

// Exit flags of the last run.
constexpr uint32_t kExitFlagDiskError = 1u << 1;
constexpr uint32_t kExitFlagSoftWatchdog = 1u << 2;

// Boot codes (class 0) and the newest entries that matter: class 0xFF is
// what the exit routine writes on an orderly end.
constexpr uint32_t kBootPowerOn = 1;
constexpr uint32_t kBootPowerFail = 2;
constexpr uint32_t kBootReboot = 3;
constexpr uint32_t kBootHardWatchdog = 4;
constexpr uint32_t kBootUnknownReset = 5;
constexpr uint32_t kBootDiskError = 6;
constexpr uint32_t kBootSoftWatchdog = 8;
constexpr uint32_t kShutdownPowerOff = 0xFF000002u;
constexpr uint32_t kShutdownReboot = 0xFF000003u;
constexpr uint32_t kLogDiskErrorReboot = 0x04000005u;
constexpr uint32_t kBootClassMask = 0xFF000000u;
constexpr time_t kBootRecentSec = 1200;

// The board facts the decision reads; tests script them.
struct tBootReasonOps {
  int (*fpga_get_status_bit5)();
  int (*fpga_get_status_bit6_clear)();
  void (*fpga_set_ctrl_bits)();
};
tBootReasonOps* CORE_BootReasonOps();
void CORE_ResetBootReasonOps();

// Opens the event log, logs the boot kind and saves the header. Returns the
// boot-load flag chosen: 0 for a power-on boot, 1 otherwise.
int DVR_BootReason(StateDesc* sd, time_t now);
