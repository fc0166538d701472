// The program-wide state descriptor: one static instance, filled by the
// start-up and read and written in place by every subsystem.
//
// There is exactly one holder of these fields. Later work adds fields here,
// in this one descriptor; nothing keeps a second copy. Words that threads
// poll without a lock are atomics.
#pragma once

#include <atomic>
#include <cstdint>

constexpr int kMaxMonitors = 12;

// Exit types of ProgExitRoutine; ProgExit holds one of them once set.
constexpr uint32_t kExitTypeExit = 0xFF000001;
constexpr uint32_t kExitTypeHalt = 0xFF000002;
constexpr uint32_t kExitTypeReboot = 0xFF000003;

struct rec_sched_entry;

// The current event state: the record the event thread keeps of the last
// sampled inputs. Masks hold bit n for channel n.
struct tEvtState {
  uint32_t alarm;      // alarm inputs that are active
  uint32_t motion;     // channels with motion
  uint32_t vloss;      // channels without video
  uint32_t vloss_det;  // vloss restricted to channels with loss detection on
  uint32_t speed;      // channels with a GPS speed alarm
  uint32_t blockout;   // channels in block-out
  uint32_t reserved[2];
  uint16_t exception[32];  // per channel, active POS exceptions
};
static_assert(sizeof(tEvtState) == 96);

// A monitor's link to the front end; send takes (endpoint, message, argument).
struct GuiEndpoint {
  int (*send)(GuiEndpoint* ep, uint32_t msg, uint32_t arg);
};

struct MonDesc {
  int output_no;
  uint8_t palette;     // on-screen palette (3 at load)
  GuiEndpoint* tIPC;   // front-end link, null without a front end
  int32_t login;       // login word: 99 while password protection is off, below 1 nobody
  uint8_t login_user;  // index of the logged-in user in the user table
};

struct StateDesc {
  std::atomic<uint32_t> ProgExit;  // 0 while running, else the exit type

  // Identity
  int brand_id;
  int brand_idx;
  int model_id;
  int model_idx;

  // Start-up options
  int gui_off;         // "guioff"
  int watchdog_on;     // cleared by "wdoff"
  int skip_hd_repair;  // "skip-hd-repair"
  int forced_chnr;     // "channel", -1 when not forced
  uint32_t subsys;     // "subsys" (hexadecimal), valid when subsys_forced
  int subsys_forced;

  // Chips and channels
  uint8_t TotalChips;      // chip count: DSP boards plus AH8xx encoder chips
  uint8_t Chipsets;        // chip-group count
  uint8_t video_std;       // 0 NTSC, otherwise PAL
  uint8_t secondary_chip;  // single-group flag: the chip-set count is not used
  uint32_t enc_kind;       // encoder kind; 3 and 4 are the AH8xx encoder boards
  uint32_t analog_mask;    // bits 0 .. analog count - 1
  int32_t TotalChNum;      // video channel number

  tEvtState evt_state;  // channel state block (video loss, alarms, motion)

  // Record capture slots, one byte per channel
  uint8_t rec_chipid[32];  // the chip that captures the channel
  uint8_t rec_chcode[32];  // the code the chips take for the channel in a slot
  uint8_t rec_fps[32];     // the frame rate the channel really got (0 = no slots)
  rec_sched_entry* curr_sched;  // the current schedule window buffer (92 bytes)

  // Unit facts the configuration defaults read
  int curr_mon;              // monitor the user operates
  int8_t total_chnr;         // channels (analog and IP)
  uint8_t eth1_present;      // second wired port
  uint8_t first_remote_id;   // copy of configuration byte 2168
  uint16_t frame_budget;     // frames per second shared by the channels
  uint8_t rec_quality_base;  // quality parameters of the record defaults
  uint8_t rec_quality_step;
  float rec_rate_steps[5];   // frame rates of record rate codes 2-6

  MonDesc mon[kMaxMonitors];
};

StateDesc* DVR_GetStateDesc();
void DVR_GetStateDescPtr(StateDesc** out);
