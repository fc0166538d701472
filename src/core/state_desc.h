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

struct MonDesc {
  int output_no;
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

  int32_t cur_mon;    // current monitor: the one the user operates (0-5)
  uint8_t video_std;  // video standard: 0 NTSC, otherwise PAL

  MonDesc mon[kMaxMonitors];
};

StateDesc* DVR_GetStateDesc();
void DVR_GetStateDescPtr(StateDesc** out);
