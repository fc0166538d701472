// The start-up's channel facts: unit counts from the chips found, the
// channel masks and per-channel defaults, the capture schedule's fill table
// and the IP-camera channels. Everything lands in the one descriptor; the
// record road and the schedule read it from there.
#pragma once

#include <cstdint>

#include "common/config_layout.h"  // the connection record the start-up writes

struct StateDesc;

// What the capture schedule is started with: one fill byte per chip and
// whether the fill is fixed.
struct tSchedFill {
  uint8_t fill[4];
  int fixed;
};

// What the board scan found.
struct tChipScan {
  int dsp_boards;
  int first_dsp_kind;  // kind of DSP board 0, 0 when none
  int ah_chips;
  int ah_kind;  // 3 or 4 when AH8xx encoders answered
  int ah_dec_chips;
};

// Encoder kind, chip count, playback units and frame budget from the scan;
// chip sets and the secondary chip from the board's chip-set word
// (identity byte 3).
void DVR_SetupUnits(StateDesc* sd, const tChipScan& scan);
// Counts, masks, per-channel rates and the fill table by channel count and
// model. -1 for a channel count the unit cannot have (no fill table then).
int DVR_SetupChannels(StateDesc* sd);
// The 0x60-0x78 family records every channel on its own chip slot.
void DVR_SetupQuadModels(StateDesc* sd);
// The IP-camera channels and the channel masks. Test-mode network-only units
// get the factory test camera on channel 0 first.
void DVR_SetupIpChannels(StateDesc* sd);

// The fill table the start-up chose, as rec_sched_init takes it (chip k's
// byte in byte k, most significant first).
uint32_t DVR_SchedFillWord();
int DVR_SchedFillFixed();
const tSchedFill& DVR_SchedFill();
// The two-chip-set set-up's last two fill bytes and mode.
void DVR_SetSchedFillTail(uint8_t fill, int fixed);

// The factory test camera's settings: a root-only file of "address=",
// "user=" and "password=" lines, created with the factory values when missing.
constexpr const char* kTestCameraFile = "/mtd0/etc/test_camera";
struct tTestCamera {
  char address[32];
  char user[16];
  char password[16];
};
int DVR_LoadTestCamera(tTestCamera* out);

struct tIPCamClientView;

// The start-up's part of each channel's IP-camera client record. The camera
// client sits above the core and starts later: it copies these when it is
// created (RTSP_ClientCreate), so the start-up never calls up into it.
struct tIPCamClientSetup {
  uint8_t* cfg;      // the channel's IP-camera connection record (flags word: bit 0 on)
  int32_t ch;        // -1 until the channel is set up
  int32_t state;     // 2 once set up
  void (*wait_start)();                         // DVR_WaitSysStartFlag
  int (*add_frame)(tIPCamClientView* client);   // DVR_AddRecBufCallback; null on analog channels
};
constexpr int kIPCamClients = 32;

// Points every channel's record at its connection record in the loaded
// settings (done before the load, so the pointers hold whatever is loaded).
void DVR_StoreIPCamCfgPtrs();
// The 32 records, channel order.
const tIPCamClientSetup* DVR_IPCamClientSetup();
