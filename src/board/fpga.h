// The FPGA register window of the main board: the window and its access
// protocol, block 0's identity and control registers, the front-panel LEDs,
// relays, outputs, watchdog, key reader and PTZ transmitter.
//
// Contract:
// - fpga_open maps the window once; until then (or after it failed) no
//   operation touches a port: reads give 0xFF (every key released) and the
//   first such access is logged once.
// - One process-wide mutex guards every access sequence (select block,
//   select offset, data). Each operation below takes it once for its whole
//   sequence, read-modify-writes and the memories they keep included, and
//   none calls another operation while holding it.
// - LED setters take on = 1 to light, 0 to put out (the registers are
//   active-low); any other value counts as 1. Monitor numbers outside the
//   LED words allocated change only the registers.
#pragma once

#include <cstdint>

// Physical place of the window, its ports and their offsets in it.
constexpr uint32_t kFpgaPhys = 0xF0000000u;
constexpr uint32_t kFpgaWindowSize = 0x1000000u;
constexpr uint32_t kFpgaPortFlashAccess = 0x000001u;
constexpr uint32_t kFpgaPortBlock = 0x400000u;
constexpr uint32_t kFpgaPortOffset = 0x440000u;
constexpr uint32_t kFpgaPortData = 0x4C0000u;
constexpr uint32_t kFpgaPortRead = 0x480000u;

// Base of the window; (uint8_t*)-1 until mapped.
extern volatile uint8_t* gFpgaPtr;

int fpga_open();

// One access each, under the mutex; writes return the value written.
int fpga_write_reg(int block, int offset, int value);
int fpga_write_reg0(int offset, int value);
int fpga_read_reg(int block, int offset);
int fpga_read_reg0(int offset);

// Identity registers 0-4 of block 0.
int fpga_get_hw_reg0();
int fpga_get_model_id();
int fpga_get_hw_id();
// The board revision; from 245 on video frames are marked and take Smart.Val blocks.
int fpga_get_board_rev();
int fpga_get_hw_reg4();
// Values the identity readers kept (for the audio-box and channel-data readers).
// The board revision is -1 until it has been read.
int fpga_kept_hw_id();
int fpga_kept_board_rev();

// Bits 0-7 channels 0-7, bits 8-15 channels 8-15 (set: video lost); bits 16-31 set.
uint32_t fpga_get_vloss();
int fpga_get_status_bit2();
int fpga_get_status_bit5();
int fpga_get_status_bit6_clear();
void fpga_set_ctrl_bits();
void fpga_set_out_sel(int on);
int fpga_get_out_sel();
// x is ignored (callers pass a duration the board does not take).
void fpga_set_buzzer(int on, int x);
// dir 0 transmit, 1 receive; written only when dir differs from the last one.
void fpga_set_rs485_dir(int dir);
// 1 when a board whose hardware id has high nibble 0xD finds the external
// audio box (read port 0x29, bit 7); 0 on other boards (board/fpga_inputs.cpp).
int fpga_ext_audio_box_present();

// --- LEDs ------------------------------------------------------------------
// The per-monitor LED words (all out); 0, or -1 when they cannot be had.
int fpga_alloc_led_words(int nmon);
void fpga_led_bit(int on, int n);
void fpga_set_leds_all(int on);
void fpga_set_led_play(int mon, int on);
void fpga_set_led_call(int mon, int on);
void fpga_set_led_menu(int mon, int on);
void fpga_set_led_seq(int mon, int on);
void fpga_set_led_mode(int mon, int on);
void fpga_set_led_dome(int mon, int on);
void fpga_set_led_copy(int mon, int on);
void fpga_set_led_search(int mon, int on);
void fpga_set_led_freeze(int mon, int on);
void fpga_set_led_intercom(int mon, int on);
void fpga_set_led_dd(int mon, int on);
void fpga_set_led_enter(int mon, int on);
void fpga_set_status_led7(int on);
void fpga_set_status_led6(int on);
void fpga_set_status_led27(int on);
void fpga_set_led_ch(int mon, int ch, int on, int write);
void fpga_set_led_all_ch(int mon, int on, int write);
void fpga_apply_mon_leds(int mon);
void fpga_set_led_27n(int n, int on);
// Monitor mon's LED word (all ones when mon has none); the LED shadow as one word.
uint64_t fpga_mon_led_word(int mon);
uint32_t fpga_led_shadow();
// The LED number of channel key ch (0-15), -1 for another ch.
int fpga_ch_led(int ch);

// --- Outputs ---------------------------------------------------------------
void fpga_set_relay_polarity(int inverted);
void fpga_set_relay(int a, int b, int c);
int fpga_get_relay();
void fpga_set_ext_output(uint8_t value);

// --- Watchdog --------------------------------------------------------------
int fpga_set_watchdog(int enable, int timeout);
int fpga_kick_watchdog();

// --- Front-panel keys --------------------------------------------------------
// The next key map (high word first, active-low); *newflag 1 when this call queued one.
uint64_t fpga_read_panel_keys(int* newflag);
// True while no key is held, pressed or waiting and the dial and shuttle
// rest: the reader has nothing to time until the panel changes.
bool fpga_panel_keys_at_rest();
void fpga_set_panel_key_timeout(int seconds);
void fpga_mark_activity();
int fpga_read_shuttle();

// --- PTZ transmitter -------------------------------------------------------
void fpga_send_ptz4(int target, int b0, int b1, int b2, int b3);
void fpga_send_ptz8(int target, int b0, int b1, int b2, int b3, int b4, int b5, int b6, int b7);
void fpga_end_ptz();
