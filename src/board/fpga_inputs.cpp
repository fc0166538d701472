// The FPGA's inputs: alarm inputs, per-channel data blocks and the audio
// box; the video-input termination and the spare option word.
#include "board/fpga_inputs.h"

#include <atomic>
#include <cstdio>

#include "board/fpga.h"
#include "board/fpga_window.h"
#include "common/debug_print.h"

namespace {

// Reads the board's input registers and sets the audio box mode and video termination, holding the
// FPGA mutex in the functions that work on locked reads and writes. Alarm and termination bytes
// pass through reverse8, because the registers number their bits the other way round from the
// caller's word. The two audio box presence queries share one register bit, and the kept hardware
// ID decides which of them may report it. The spare option word lives in memory alone.
std::atomic<uint32_t> g_spare{0};

// Swaps nibbles, then bit pairs, then neighbouring bits: 0x01 becomes 0x10, 0x40 and at last 0x80.
uint8_t reverse8(uint8_t b) {
  b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
  return static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

bool hw_id_d() { return (fpga_kept_hw_id() >> 4 & 0x0F) == 0xD; }

}  // namespace

uint32_t fpga_get_alarm_in() {
  FpgaHold hold(FPGA_Mutex());
  // Bit 7 of register 0x21 ends up as input 0, and bit 7 of 0x22 as input 8.
  const uint32_t lo = reverse8(static_cast<uint8_t>(FPGA_ReadPortLocked(0, 0x21)));
  const uint32_t hi = reverse8(static_cast<uint8_t>(FPGA_ReadPortLocked(0, 0x22)));
  return 0xFFFF0000u | hi << 8 | lo;
}

int fpga_read_ch_data(int ch, int fmt, char* buf) {
  if (fpga_kept_board_rev() < 245 || ch < 0 || ch > 31) return 0;
  static const char kHex[] = "0123456789ABCDEF";
  // Two channels share a block, 128 registers apart: channel 5 reads block 0xC2 from offset 128.
  const int block = 0xC0 + ch / 2, base = 128 * (ch % 2);
  int n = 0;
  FpgaHold hold(FPGA_Mutex());
  if (buf) buf[0] = 0;
  for (int k = 0; k < kFpgaChDataBytes; ++k) {
    const uint8_t v = static_cast<uint8_t>(FPGA_ReadLocked(block, base + k));
    // A null buf still has the whole block read, but stores nothing and returns 0.
    if (!buf) continue;
    switch (fmt) {
      case 0:
        buf[n++] = static_cast<char>(v);
        break;
      case 2:
        // Size 8 holds the five characters and the terminator, which the hex digits then
        // overwrite.
        if (k % 8 == 0) n += snprintf(buf + n, 8, "L%X - ", k / 8);
        [[fallthrough]];
      case 1:
        buf[n++] = kHex[v >> 4];
        buf[n++] = kHex[v & 15];
        if (fmt == 2 && k % 8 == 7) buf[n++] = '\n';
        // Text is terminated after each byte without counting the terminator in n; format 0 gets
        // none.
        buf[n] = 0;
        break;
      default:
        break;
    }
  }
  return n;
}

int fpga_audio_box_read() {
  FpgaHold hold(FPGA_Mutex());
  return (FPGA_ReadPortLocked(0, 0x29) >> 7) & 1;
}

int fpga_audio_box_present() { return hw_id_d() ? 0 : fpga_audio_box_read(); }
int fpga_ext_audio_box_present() { return hw_id_d() ? fpga_audio_box_read() : 0; }

int fpga_set_audio_box_mode(int mode, int ch) {
  FpgaHold hold(FPGA_Mutex());
  int value = 0;
  if (mode != 0) {
    const int r = FPGA_ReadPortLocked(0, 0x29);
    if (!(r & 0x80)) {
      // Without the box the modes that need it step down instead of failing.
      if (mode == 32) {
        COM_DBG("Intercom mode cannot be used because no audio box detected!\n");
        // Falls back to the mode bits already in the register, so the present mode stays.
        mode = r & 0x30;
      } else if (mode == 48) {
        COM_DBG("Multi-DD mode cannot be used because no audio box detected!\n");
        mode = 16;
      }
    }
    // Mode 48 on channel 5 with the box present gives 0x30 | 0x80 | 0x05 = 0xB5.
    value = (mode & 0xFF) | (r & 0x80) | (ch & 0x0F);
  }
  FPGA_WriteLocked(0, 0x29, value);
  return 0;
}

int fpga_set_terminate(uint32_t bits) {
  const uint8_t lo = reverse8(static_cast<uint8_t>(bits & 0xFF));
  const uint8_t hi = reverse8(static_cast<uint8_t>(bits >> 8 & 0xFF));
  fpga_write_reg0(0x24, lo);
  COM_DBG("(Addr, Offset, Value) = (0x%02X, 0x%02X, 0x%02X)\n", 0, 0x24, lo);
  fpga_write_reg0(0x25, hi);
  COM_DBG("(Addr, Offset, Value) = (0x%02X, 0x%02X, 0x%02X)\n", 0, 0x25, hi);
  return 0;
}

void fpga_set_spare_option(uint32_t word) { g_spare = word; }
uint32_t fpga_spare_option() { return g_spare.load(); }
