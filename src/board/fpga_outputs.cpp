// Front-panel LEDs, relays, the external output, the watchdog and the PTZ
// transmitter of the FPGA.
//
// The LED shadow, the per-monitor LED words and the relay memory are set
// from the command, record, event, sequence and DDNS threads: they change
// under the same hold of the FPGA mutex as the registers they mirror, so two
// setters of one register never lose each other's bit.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "board/fpga.h"
#include "board/fpga_window.h"
#include "common/debug_print.h"

namespace {

// Drives the panel LEDs, relays, external output, watchdog and PTZ transmitter through FPGA
// registers, keeping in memory what it needs to change single bits or restore a state. The LEDs
// have two layers: g_shadow is what the four LED registers show now, while each monitor's word is
// what the panel should show for that monitor. Setters change one or both, and fpga_apply_mon_leds
// copies a word over the shadow and the registers. Functions ending in _locked expect the caller
// to hold the FPGA mutex.
constexpr int kLedReg = 48;
constexpr int kLedPlay = 16, kLedCall = 17, kLedMenu = 18, kLedSeq = 19, kLedMode = 20,
              kLedDome = 21, kLedCopy = 24, kLedError = 27, kLedIntercom = 28, kLedDd = 29,
              kLedSearch = 30, kLedFreeze = 31;
// LED bit of each channel: channel 0 is bit 5 of register 48, channel 14 is bit 23, thus bit 7 of
// register 50.
constexpr int kChLed[16] = {5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 23, 22};

// All below under the FPGA mutex.
uint8_t g_shadow[4] = {0xFF, 0xFF, 0xFF, 0xFF};
// One word per monitor, owned here and null until fpga_alloc_led_words; bits 0-31 follow the
// layout of the shadow.
uint64_t* gMonLedPtr = nullptr;
int g_nmon = 0;
// Nonzero while the error LED is on; it blocks LED 6.
int g_error_state = 0;
// The relays as the caller asked for them, before any inversion.
int g_relay_bits = 0;
int g_relay_inverted = 0;
uint8_t g_ext_output = 0;
int g_ptz_ctrl = 0;

// A cleared bit lights its LED.
void led_bit_locked(int on, int n) {
  if (n < 0 || n > 31) return;
  const int byte = n / 8;
  const uint8_t bit = static_cast<uint8_t>(1u << (n % 8));
  if (on == 0)
    g_shadow[byte] |= bit;
  else
    g_shadow[byte] &= static_cast<uint8_t>(~bit);
  // LED 27 is bit 3 of byte 3, so register 51 is written; the shadow supplies the other seven
  // bits.
  FPGA_WriteLocked(0, kLedReg + byte, g_shadow[byte]);
}

// Changes memory only; the panel follows at the next fpga_apply_mon_leds. Without allocated words,
// or for an unknown monitor, it does nothing.
void word_bit_locked(int mon, int n, int on) {
  if (!gMonLedPtr || mon < 0 || mon >= g_nmon || n < 0 || n > 31) return;
  const uint64_t bit = uint64_t{1} << n;
  if (on == 0)
    gMonLedPtr[mon] |= bit;
  else
    gMonLedPtr[mon] &= ~bit;
}

void all_words_bit_locked(int n, int on) {
  for (int m = 0; m < g_nmon; ++m) word_bit_locked(m, n, on);
}

void write_all_leds_locked() {
  for (int i = 0; i < 4; ++i) FPGA_WriteLocked(0, kLedReg + i, g_shadow[i]);
}

void key_led(int mon, int on, int n) {
  FpgaHold hold(FPGA_Mutex());
  // The panel LED changes whatever mon is; mon only picks the word that remembers it.
  led_bit_locked(on, n);
  word_bit_locked(mon, n, on);
}

void status_led6_locked(int on) {
  if (g_error_state != 0) on = 0;  // a lit error LED keeps the record LED out
  led_bit_locked(on, 6);
  all_words_bit_locked(6, on);
}

}  // namespace

int fpga_alloc_led_words(int nmon) {
  if (nmon < 0) nmon = 0;
  uint64_t* words = static_cast<uint64_t*>(calloc(static_cast<size_t>(nmon), sizeof(uint64_t)));
  if (nmon > 0 && !words) {
    COM_DBG("CALLOC(%d) for gMonLedPtr fail : %s\n", nmon, strerror(errno));
    return -1;
  }
  // All bits set means all LEDs dark, so a repeated call also forgets what the words held.
  for (int m = 0; m < nmon; ++m) words[m] = ~uint64_t{0};
  // The swap happens under the hold, so no setter can write to the freed words. After a failed
  // allocation the old words stay in use.
  FpgaHold hold(FPGA_Mutex());
  free(gMonLedPtr);
  gMonLedPtr = words;
  g_nmon = nmon;
  return 0;
}

uint64_t fpga_mon_led_word(int mon) {
  FpgaHold hold(FPGA_Mutex());
  // Without a word the answer is all dark.
  if (!gMonLedPtr || mon < 0 || mon >= g_nmon) return ~uint64_t{0};
  return gMonLedPtr[mon];
}

uint32_t fpga_led_shadow() {
  FpgaHold hold(FPGA_Mutex());
  // Register 48 is the low byte, so bit n of the result is LED n.
  return static_cast<uint32_t>(g_shadow[0]) | static_cast<uint32_t>(g_shadow[1]) << 8 |
         static_cast<uint32_t>(g_shadow[2]) << 16 | static_cast<uint32_t>(g_shadow[3]) << 24;
}

int fpga_ch_led(int ch) { return ch >= 0 && ch < 16 ? kChLed[ch] : -1; }

void fpga_led_bit(int on, int n) {
  FpgaHold hold(FPGA_Mutex());
  led_bit_locked(on, n);
}

void fpga_set_leds_all(int on) {
  FpgaHold hold(FPGA_Mutex());
  const uint8_t v = on == 0 ? 0xFF : 0x00;
  for (int i = 0; i < 4; ++i) {
    g_shadow[i] = v;
    for (int m = 0; gMonLedPtr && m < g_nmon; ++m)
      gMonLedPtr[m] = (gMonLedPtr[m] & ~(uint64_t{0xFF} << (8 * i))) | (uint64_t{v} << (8 * i));
  }
  write_all_leds_locked();
}

void fpga_set_led_play(int mon, int on) { key_led(mon, on, kLedPlay); }
void fpga_set_led_call(int mon, int on) { key_led(mon, on, kLedCall); }
void fpga_set_led_menu(int mon, int on) { key_led(mon, on, kLedMenu); }
void fpga_set_led_seq(int mon, int on) { key_led(mon, on, kLedSeq); }
void fpga_set_led_mode(int mon, int on) { key_led(mon, on, kLedMode); }
void fpga_set_led_dome(int mon, int on) { key_led(mon, on, kLedDome); }
void fpga_set_led_copy(int mon, int on) { key_led(mon, on, kLedCopy); }
void fpga_set_led_search(int mon, int on) { key_led(mon, on, kLedSearch); }
void fpga_set_led_freeze(int mon, int on) { key_led(mon, on, kLedFreeze); }
void fpga_set_led_intercom(int mon, int on) { key_led(mon, on, kLedIntercom); }

void fpga_set_led_dd(int mon, int on) {
  FpgaHold hold(FPGA_Mutex());
  // The copy LED follows the DD LED, in the registers and in the monitor's word.
  led_bit_locked(on, kLedDd);
  word_bit_locked(mon, kLedDd, on);
  led_bit_locked(on, kLedCopy);
  word_bit_locked(mon, kLedCopy, on);
}

void fpga_set_led_enter(int, int) {}  // this panel has no ENTER LED

void fpga_set_status_led7(int on) {
  FpgaHold hold(FPGA_Mutex());
  led_bit_locked(on, 7);
  // A status LED belongs to no single monitor: with its bit in each word, fpga_apply_mon_leds
  // keeps it whichever monitor is applied.
  all_words_bit_locked(7, on);
}

void fpga_set_status_led6(int on) {
  FpgaHold hold(FPGA_Mutex());
  status_led6_locked(on);
}

void fpga_set_status_led27(int on) {
  FpgaHold hold(FPGA_Mutex());
  led_bit_locked(on, kLedError);
  g_error_state = on;
  // Switching the error LED on puts LED 6 out. Switching it off does not light LED 6 again; that
  // takes another fpga_set_status_led6 call.
  if (on != 0) status_led6_locked(0);
  all_words_bit_locked(kLedError, on);
}

void fpga_set_led_ch(int mon, int ch, int on, int write) {
  const int n = fpga_ch_led(ch);
  if (n < 0) return;
  FpgaHold hold(FPGA_Mutex());
  word_bit_locked(mon, n, on);
  // With write 0 only the word changes, which prepares a monitor's LEDs without touching the
  // panel.
  if (write) led_bit_locked(on, n);
}

void fpga_set_led_all_ch(int mon, int on, int write) {
  FpgaHold hold(FPGA_Mutex());
  for (int n : kChLed) {
    word_bit_locked(mon, n, on);
    if (!write) continue;
    const uint8_t bit = static_cast<uint8_t>(1u << (n % 8));
    if (on == 0)
      g_shadow[n / 8] |= bit;
    else
      g_shadow[n / 8] &= static_cast<uint8_t>(~bit);
  }
  // The loop gathers the changes in the shadow, so four register writes do for sixteen LEDs.
  if (write) write_all_leds_locked();
}

void fpga_apply_mon_leds(int mon) {
  FpgaHold hold(FPGA_Mutex());
  if (!gMonLedPtr || mon < 0 || mon >= g_nmon) return;
  // Replaces the whole shadow: a change made only through fpga_led_bit is in no word and is lost
  // here.
  for (int i = 0; i < 4; ++i) g_shadow[i] = static_cast<uint8_t>(gMonLedPtr[mon] >> (8 * i));
  write_all_leds_locked();
}

void fpga_set_led_27n(int n, int on) {
  if (n < 0 || n > 3) return;
  FpgaHold hold(FPGA_Mutex());
  // n 0 to 3 selects LEDs 27 down to 24. n 0 lights the error LED without setting g_error_state,
  // and n 3 is the copy LED.
  led_bit_locked(on, kLedError - n);
  all_words_bit_locked(kLedError - n, on);
}

void fpga_set_relay_polarity(int inverted) {
  FpgaHold hold(FPGA_Mutex());
  // Writes no register; the new polarity counts from the next relay or external output call.
  g_relay_inverted = inverted;
}

void fpga_set_relay(int a, int b, int c) {
  const int bits = (a & 1) | (b & 1) << 1 | (c & 1) << 2;
  FpgaHold hold(FPGA_Mutex());
  g_relay_bits = bits;
  // a = 1, b = 0, c = 1 makes 5; inverted, the register gets 2 while fpga_get_relay still returns
  // 5.
  FPGA_WriteLocked(0, 0x23, g_relay_inverted ? bits ^ 7 : bits);
}

int fpga_get_relay() {
  FpgaHold hold(FPGA_Mutex());
  return g_relay_bits;
}

void fpga_set_ext_output(uint8_t value) {
  FpgaHold hold(FPGA_Mutex());
  g_ext_output = value;
  // Inversion flips bit 3 alone: 0x01 is written as 0x09.
  FPGA_WriteLocked(0, 0x50, g_relay_inverted ? value ^ 8 : value);
}

int fpga_set_watchdog(int enable, int timeout) {
  FpgaHold hold(FPGA_Mutex());
  if (enable) {
    // Enabling first stops the watchdog, then loads the timeout and starts it again. The register
    // takes the low eight bits, so 300 is loaded as 44, though the call returns 300.
    FPGA_WriteLocked(0, 19, 0);
    FPGA_WriteLocked(0, 21, timeout & 0xFF);
  }
  FPGA_WriteLocked(0, 19, enable ? 1 : 0);
  return timeout;
}

int fpga_kick_watchdog() {
  FpgaHold hold(FPGA_Mutex());
  // A kick also starts a watchdog that is not running.
  if (!(FPGA_ReadLocked(0, 19) & 1)) FPGA_WriteLocked(0, 19, 1);
  // The two values go out in this order under one hold, so two threads kicking at once cannot mix
  // their pairs.
  FPGA_WriteLocked(0, 20, 0x55);
  FPGA_WriteLocked(0, 20, 0xAA);
  return 0;
}

void fpga_send_ptz4(int target, int b0, int b1, int b2, int b3) {
  const int bytes[4] = {b0, b1, b2, b3};
  FpgaHold hold(FPGA_Mutex());
  // Bit 0x10 marks the sending state that fpga_end_ptz clears; the eight-byte form sets 0x20 as
  // well.
  g_ptz_ctrl = (target | 0x10) & 0xFF;
  FPGA_WriteLocked(0x50, 0, g_ptz_ctrl);
  for (int i = 0; i < 4; ++i) FPGA_WriteLocked(0x51, i, bytes[i]);
}

void fpga_send_ptz8(int target, int b0, int b1, int b2, int b3, int b4, int b5, int b6, int b7) {
  const int bytes[8] = {b0, b1, b2, b3, b4, b5, b6, b7};
  FpgaHold hold(FPGA_Mutex());
  g_ptz_ctrl = (target | 0x30) & 0xFF;
  FPGA_WriteLocked(0x50, 0, g_ptz_ctrl);
  for (int i = 0; i < 8; ++i) FPGA_WriteLocked(0x51, i, bytes[i]);
}

void fpga_end_ptz() {
  FpgaHold hold(FPGA_Mutex());
  // Works on the control value kept from the last send: after fpga_send_ptz4 to target 2, 0x12
  // becomes 0x02.
  g_ptz_ctrl &= ~0x10;
  FPGA_WriteLocked(0x50, 0, g_ptz_ctrl);
}
