/*
 * Works out at start-up how the last run ended and records the answer in the event log and its
 * header. DVR_BootReason rebuilds the header image inside the state descriptor, opens the log over
 * it, then weighs the newest entry's class, the FPGA reset bit and the exit flags to choose a boot
 * code. Board access goes through a replaceable table of routines. The order of steps matters: the
 * old layout goes into the header before the log is opened, and the exit flags are read before
 * they are zeroed and the header is saved.
 */
#include "core/boot_reason.h"

#include <cstring>

#include "board/fpga.h"
#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/config_store.h"
#include "common/debug_print.h"
#include "common/state/state_desc.h"
#include "common/system_log.h"

namespace {

constexpr tBootReasonOps kDefaultOps = {fpga_get_status_bit5, fpga_get_status_bit6_clear, fpga_set_ctrl_bits};
tBootReasonOps g_ops = kDefaultOps;

// These defaults stand when the log gives no entry: class 0 is not an orderly end, and read =
// false makes add_or_count append instead of changing entry 0.
struct Newest {
  uint32_t code = 1;
  uint32_t count = 1;
  bool recent = false;
  uint32_t cls = 0;
  bool read = false;
};

Newest read_newest(time_t now) {
  Newest n;
  tSysLogEntry e;
  if (system_log_get(0, &e) != 0) return n;
  n.read = true;
  n.code = e.code;
  const int32_t value = static_cast<int32_t>(static_cast<uint32_t>(e.value));
  // The entry itself was the first occurrence, so a stored 0 or negative value gives 2, and a
  // stored 3 gives 4. The sum is unsigned, so the largest positive value does not overflow.
  n.count = value > 0 ? static_cast<uint32_t>(value) + 1 : 2;
  // An entry stamped 10000 counts as recent up to 11199. One stamped later than now, after the
  // clock was set back, is recent too.
  n.recent = now < static_cast<time_t>(static_cast<uint32_t>(e.time)) + kBootRecentSec;
  n.cls = n.code & kBootClassMask;
  return n;
}

// A repeat of the newest entry within the window raises its count instead of adding one.
void add_or_count(const Newest& n, uint32_t code, uint32_t value) {
  if (n.read && n.code == code && n.recent)
    system_log_modify(0, code, n.count);
  else
    system_log_add(code, value);
}

void restore_layout(StateDesc* sd) {
  MonDesc& m = sd->mon[0];
  m.sp_mode_idx = static_cast<int32_t>(rd_be32(sd->syslog_hdr, kHdrSpModeIdx));
  const uint32_t first = rd_be32(sd->syslog_hdr, kHdrFirstCh);
  // An offset beyond ch_order is ignored and ch_list[0] keeps its pointer, while sp_mode_idx is
  // taken unchecked.
  if (first < sizeof(m.ch_order)) m.ch_list[0] = &m.ch_order[first];
}

}  // namespace

tBootReasonOps* CORE_BootReasonOps() { return &g_ops; }
void CORE_ResetBootReasonOps() { g_ops = kDefaultOps; }

int DVR_BootReason(StateDesc* sd, time_t now) {
  uint8_t* hdr = sd->syslog_hdr;
  const uint32_t version = rd_be32(hdr, kHdrVersion);
  memset(hdr, 0, sizeof(sd->syslog_hdr));
  wr_be32(hdr, kHdrVersion, version);
  wr_be32(hdr, kHdrSpModeIdx, static_cast<uint32_t>(sd->mon[0].sp_mode_idx));
  const uint8_t* first = sd->mon[0].ch_list[0];
  const uint8_t* order = sd->mon[0].ch_order;
  // The pointer is stored as an offset, because an address means nothing to the next run:
  // &ch_order[4] becomes 4. A null pointer or one outside ch_order becomes 0.
  wr_be32(hdr, kHdrFirstCh, first && first >= order && first < order + sizeof(sd->mon[0].ch_order)
                                ? static_cast<uint32_t>(first - order)
                                : 0);

  auto* h = reinterpret_cast<tSysLogHeader*>(hdr);
  static_assert(sizeof(tSysLogHeader) == sizeof(sd->syslog_hdr));
  uint32_t newest_code = static_cast<uint32_t>(system_log_init(kSysLogSlaveId, h, now, sd->reinit_mode));
  int reset = g_ops.fpga_get_status_bit5();
  // Class 0xFF together with reset = 0 leads to the power-on branch below, so outside test mode no
  // repair-type boot is reported, whatever the log and the reset bit say.
  if (sd->skip_hd_repair) {
    COM_DBG("HD auto-repair upon abonormal shutdown is disabled!\n");
    newest_code = kShutdownPowerOff;
    reset = 0;
  }

  int flag = 1;
  uint32_t chosen = 0;
  if (sd->test_mode) {
    // The factory test starts from the defaults, with every output lit.
    chosen = kShutdownReboot;
    fpga_set_leds_all(1);
    const uint32_t mode = rd_be32(sd->pCfg->raw, kCfgRecMode);
    // Clears bits 24-27 and 8-9, then sets layout 1 and mode bits 0x100: 0x0A000234 becomes
    // 0x01000134.
    wr_be32(sd->pCfg->raw, kCfgRecMode, (mode & ~0x0F000300u) | 0x01000100u);
    CFG_RemoveAllConfigFiles();
  } else {
    Newest n = read_newest(now);
    if (sd->skip_hd_repair) {
      n.code = newest_code;
      n.cls = newest_code & kBootClassMask;
    }
    if (!reset) {
      // An orderly end without the reset bit is a plain power-on. It gets a fresh entry each time,
      // never a raised count, and is the case that returns flag 0 along with an orderly reboot.
      if (n.cls == kBootClassMask) {
        chosen = kBootPowerOn;
        system_log_add(chosen, 0xFFFFFFFFu);
        flag = 0;
      } else {
        chosen = kBootPowerFail;
        add_or_count(n, chosen, 1);
        COM_DBG("[%s() %d] DVR boots from power failure\n", __func__, __LINE__);
      }
    } else if (n.cls == kBootClassMask) {
      chosen = kBootReboot;
      system_log_add(chosen, 0xFFFFFFFFu);
      flag = 0;
    } else {
      restore_layout(sd);
      const uint32_t exit_flags = rd_be32(hdr, kHdrExitFlags);
      // The first match wins: the flags left by the last run are tried before the FPGA watchdog
      // bit, and an unknown reset is what remains.
      if (exit_flags & kExitFlagDiskError) {
        chosen = kBootDiskError;
        COM_DBG("[%s() %d] DVR reboots due to disk error\n", __func__, __LINE__);
        // If the newest entry already tells of the disk-error reboot, no second one is logged, but
        // the chosen code still reaches the header.
        if (n.code != kLogDiskErrorReboot) add_or_count(n, chosen, 1);
      } else if (exit_flags & kExitFlagSoftWatchdog) {
        chosen = kBootSoftWatchdog;
        COM_DBG("[%s() %d] DVR reboots due to soft watchdog\n", __func__, __LINE__);
        add_or_count(n, chosen, 1);
      } else if (g_ops.fpga_get_status_bit6_clear()) {
        chosen = kBootHardWatchdog;
        COM_DBG("[%s() %d] DVR reboots due to hard watchdog\n", __func__, __LINE__);
        add_or_count(n, chosen, 1);
      } else {
        chosen = kBootUnknownReset;
        COM_DBG("[%s() %d] DVR reboots due to unknown reset\n", __func__, __LINE__);
        add_or_count(n, chosen, 1);
      }
    }
    CFG_SetBootLoadFlag(flag);
  }
  wr_be32(hdr, kHdrLastBoot, chosen ? chosen : newest_code);
  sd->last_hdr_byte = hdr[kHdrStatus];
  // Cleared before the save, so that this run's flags cannot explain the next boot as well.
  wr_be32(hdr, kHdrExitFlags, 0);
  system_status_save(h);
  g_ops.fpga_set_ctrl_bits();
  return flag;
}
