// The FPGA's start-up, its inputs (alarm inputs, per-channel data blocks,
// audio box), video-input termination, motion cells and thresholds, the
// area-edit grid overlay, privacy masks and the record-path registers.
//
// Contract:
// - fpga_init runs before any other FPGA operation (and again on the
//   start-up's recovery path). It waits for the video system only on boards
//   above revision 250, at most 10,001 tries 300 ms apart on the clock seam,
//   and goes on after giving up.
// - Each operation holds the FPGA mutex for its whole register sequence.
// - Channel and monitor numbers outside what the board has are ignored.
#pragma once

#include <cstdint>

// fpga_read_ch_data's text formats need at most this many bytes, terminator included.
constexpr int kFpgaChDataTextMax = 12 * (5 + 16 + 1) + 1;
constexpr int kFpgaChDataBytes = 96;
constexpr int kFpgaSchedMax = 120;

// *pal_out: 1 PAL, 0 NTSC. Returns 0.
int fpga_init(int* pal_out, int nmon, int key_timeout);
int fpga_get_status();
// Inputs 0-15 in bits 0-15 (set: contact closed); bits 16-31 set.
uint32_t fpga_get_alarm_in();
// Channel ch's 96-byte block: fmt 0 raw bytes, 1 hex text, 2 hex text in
// eight-byte lines "L<n> - ...". Bytes or characters stored (0 before revision 245).
int fpga_read_ch_data(int ch, int fmt, char* buf);
int fpga_audio_box_read();
int fpga_audio_box_present();
// fpga_ext_audio_box_present is declared in board/fpga.h.
// mode 0, 16, 32 (intercom) or 48 (multi-channel deterrent); ch 0-15.
int fpga_set_audio_box_mode(int mode, int ch);
int fpga_set_terminate(uint32_t bits);
void fpga_set_spare_option(uint32_t word);
uint32_t fpga_spare_option();

// --- motion, grid overlay and masks ---------------------------------------
int fpga_set_motion_threshold(int ch, int value);
// For channels 0-15: areas[c] (16 row words, bit k = column k; null: no
// area), minpct[c] the minimum percentage, states[c] receives the motion
// map; results[c] the percentage. Returns the channels in motion.
uint32_t fpga_check_motion(uint32_t enabled, const uint8_t* const* minpct, const uint32_t* const* areas,
                           uint32_t (*states)[18], int* results);
void fpga_show_grid(int mon, int on);
void fpga_set_grid_row(int mon, int r, uint32_t bits);
void fpga_set_grid_row2(int mon, int r, uint32_t bits);
void fpga_clear_grid(int mon);
void fpga_set_grid_cell(int mon, int c, int r);
void fpga_set_grid_byte(int mon, int c, int r);
void fpga_set_privacy_mask_row(int ch, int r, uint32_t bits);

// --- record paths -----------------------------------------------------------
int fpga_set_rec_mode(int v);
int fpga_set_rec_mode3(int v);
int fpga_set_rec_fps_total(int v);
// Paths 0-3; sched holds even entries at k and odd ones at 60 + k.
int fpga_rec_path_sched(int path, const uint8_t* sched, int n);
int fpga_rec_dual_stream_sched1(const uint8_t* sched, int n);
int fpga_rec_dual_stream_sched2(const uint8_t* sched, int n);
void fpga_set_rec_reg1(int v);
