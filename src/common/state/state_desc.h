// The program-wide state descriptor: one static instance, filled by the
// start-up and read and written in place by every subsystem.
//
// There is exactly one holder of these fields. Later work adds fields here,
// in this one descriptor; nothing keeps a second copy. Fields are plain words
// written by one owner; the words that threads poll without a lock (exit type,
// repair prompt, disk-full state, modules-started and start flags) are atomics.
// The status mutex guards the modules-started flag; its condition carries the
// key ring to the command thread. The second pair carries the status-snapshot
// ring and is signalled once at shutdown.
//
// The records it holds and the core's shared words sit in the headers beside
// this one, split by concern; this header gathers them.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "common/state/core_words.h"
#include "common/state/keymap.h"
#include "common/state/monitor.h"
#include "common/state/unit_records.h"

struct tDVRConfig;
struct RingCtrlBlock;
struct HX320Hdr;
struct tPbCtrl;
struct rec_sched_entry;
struct ListDesc;

struct StateDesc {
  Keymap chkey_mask[16];  // key-map bits of channel keys 1-16 (KM_ChannelMask)
  int32_t cur_mon;
  uint32_t monbits_on;
  uint32_t outbits;  // output flags, one bit per output number
  uint8_t active_mon_cnt;
  int8_t live_variant;
  uint8_t board_ident[4];  // FPGA register 0, hardware id, board revision, register 4
  uint8_t brand_opt;
  std::atomic<uint32_t> exit_type;  // last given to ProgExitRoutine
  void* board_rec;
  uint8_t* ch_board_tbl;  // 240 bytes per channel
  pthread_mutex_t StatusMutex;
  pthread_cond_t StatusCond;
  pthread_mutex_t StatusMutex2;
  pthread_cond_t StatusCond2;
  RingCtrlBlock* ring_ctrl;
  tAudioState audio;
  tDiskListRow disk_list[32];
  tPbCtrl* pb_ctrl;
  tDVRConfig* pCfg;  // never reassigned
  uint8_t* pos_cfg;
  tGpsState gps;
  void* ntp_status;
  void* ipcam_rec;  // the IP-camera client's 32 channel contexts, once it is created
  int8_t total_chnr;
  int8_t total_ipcam;
  uint8_t TotalChips;  // DSP boards plus AH8xx encoder chips
  uint8_t unit_cnt;    // encoder/decoder units used for playback
  uint8_t Chipsets;
  uint8_t vstd;  // 0 NTSC, else PAL
  int8_t frame_rate_mode;  // pictures per chip and slot (1, 2 or 4): the channel template's multiplier
  uint16_t cpu_speed;  // BogoMIPS
  uint16_t frame_budget;
  uint32_t model_id;
  uint32_t brand_id;
  uint32_t model_idx;
  uint32_t brand_idx;
  time_t start_time;
  uint8_t first_ide_letter;
  uint8_t test_mode;
  uint8_t reinit_mode;
  uint8_t eth1_present;
  uint8_t vehicle_power;
  uint8_t over_heat;
  uint8_t bPureNVR;  // 0 hybrid, 1 all IP, 2 network-only
  uint8_t sec_chip;
  std::atomic<uint8_t> modules_started;  // under StatusMutex, signalled on StatusCond
  std::atomic<uint8_t> ipcam_start;      // polled by DVR_WaitSysStartFlag
  uint32_t absent_mask[2];
  uint32_t all_ch_mask;
  uint32_t ipcam_mask;
  uint32_t analog_mask;
  uint32_t ipcam_vloss_mask;
  tChStateBlock ch_state;
  float rec_fps_steps[5];
  uint8_t last_hdr_byte;
  uint8_t rec_quality[2][8];
  uint8_t rec_mode_limits[3];
  uint8_t pes_ch[kMaxChannels];
  ListDesc* curr_list;  // the list page's list (UpdateCurrList)
  uint32_t capture_rate;
  char text_buf[128];
  char model_name[32];
  char fw_version[64];
  char hw_id[16];
  // Brands 0xFE and 5: 0-3; 3 once recording was re-activated over the old
  // data (the purge state the disk-size texts read).
  std::atomic<uint32_t> disk_full_state;
  uint8_t syslog_hdr[52];                 // event-log header image
  uint32_t rec_res[2];
  uint32_t enc_kind;  // 2 by default; 3 and 4 are the AH8xx encoders
  int32_t disk_usage;
  int16_t disk_full_ind;
  int16_t no_space_ind;
  int32_t burn_in;
  uint8_t upgrade_rec[256];
  int32_t TotalChNum;
  int32_t format_opt;
  std::atomic<int32_t> proc_disk;  // a disk job waiting for a login: 6 waits, 5 granted, 7 refused
  std::atomic<uint32_t> gui_shutdown;  // front end told to shut down
  uint32_t ui_style;
  uint32_t mon2_res;  // the second monitor's resolution choice 2-9 (its menu index + 2)
  uint32_t rec_stat_words[4];
  uint32_t dec_stat_words[4];
  uint32_t shared_dec_mode;  // 2 when two units share one decoder buffer
  uint8_t ch_unit[kMaxChannels];
  uint32_t unit_ch_mask[8];  // channels each playback unit decodes
  // IP-camera channels the live view may drop to key frames when their
  // decoder falls behind, and those it has dropped.
  uint32_t ionly_allow_mask;
  uint32_t ionly_mask;
  uint32_t win_select;  // non-zero: a window is picked out of a large layout
  uint32_t subsys;
  uint8_t dsp_dec_units;
  int8_t disabled_chnr;
  time_t repair_start;
  int32_t repair_estimate;
  int32_t disk_cnt;
  // The last normal record file when recording was re-activated over the old
  // data; 0 when none is pending.
  std::atomic<uint64_t> purge_mark;

  // Reserved space, named after the code that uses it.
  std::atomic<int32_t> manual_rec_mode;  // 0 schedule, 1 on, 2 off (held), 3 event only
  std::atomic<int32_t> dst_state;        // 0 off, 1 summer, 2 winter
  std::atomic<uint32_t> system_ready;    // set once the start-up has finished
  std::atomic<uint8_t> buzzer_cnt;       // 10-ms units, counted down by the board event thread
  std::atomic<uint8_t> motion_test;      // 1 while the motion test page shows the level bars
  std::atomic<uint8_t> audio_box_test;   // 1 while the factory audio-box test runs: the loop test feeds no decoder
  uint8_t rec_mode_limit_tbl[4][3][4];   // codec x resolution x {max, min, delta, 0}
  HX320Hdr* rec_hdr_base;                // analog record ring slots
  int32_t rec_hdr_cnt;
  uint8_t* rec_buf_base;
  uint8_t enc_fill_check;  // 0: the wait callback does not look at sema
  uint8_t stuck_log_off;   // 1 silences the "Stuck" log
  int8_t test_rerun;       // runs of the current factory test still asked for (the Test page sets it)
  uint8_t wdog_test_cnt;   // watchdog tests run since the last burn-in switch
  char ddns_reply[2][64];  // DDNS service answer
  uint8_t first_remote_id;   // copy of configuration byte 2168
  uint8_t rec_quality_base;  // quality parameters of the record defaults
  uint8_t rec_quality_step;
  tEvtState evt_state;       // event state the frame-slot scheduler reads
  // Record capture slots, one byte per channel
  uint8_t rec_chipid[kMaxChannels];  // the chip that captures the channel
  uint8_t rec_chcode[kMaxChannels];  // the code the chips take for the channel in a slot
  uint8_t rec_fps[kMaxChannels];     // the frame rate the channel really got (0 = no slots)
  rec_sched_entry* curr_sched;       // the current schedule window buffer (92 bytes)
  uint32_t covert_mask;              // channels hidden from viewers without the right
  // Alarm outputs, schedule control and event detection
  uint8_t board_variant;                    // main's board variant word (3: fewer relays)
  std::atomic<uint32_t> audio_alarm_mask;   // channels whose audio alarm is sounding
  std::atomic<uint32_t> det_active_mask;    // channels with motion detection on this period
  std::atomic<uint32_t> not_rec_mask;       // channels that do not record now
  std::atomic<uint32_t> seq_run_bits;       // bit n: output n sequences
  std::atomic<uint32_t> seq_ack_bits;       // bit n: the sequence thread saw output n's run bit
  // Encoder parameters main sets up for schedule control
  uint8_t enc_t1[8];
  uint8_t enc_t2[8];
  uint32_t enc_max_rate;                  // the maximum bit-rate value
  uint32_t enc_hvbr[2];                   // hybrid-VBR values 1 and 2
  uint8_t enc_cap;                        // encoder capability
  uint8_t dual_stream;                    // 0: the second stream gets zero tables
  uint8_t sched_det_off;                  // non-zero: leave the detection schedule alone
  std::atomic<uint32_t> board_ready;      // main's board-ready word
  std::atomic<uint32_t> rec_mode_word;    // bits 0-3 from the applied window
  std::atomic<int32_t> rec_status;        // the record-status line's last result
  // Overlays open, one bit each (DVR_SetOsdBusyBit): 0 a menu or box on
  // monitor 0, 2 on another monitor, 3 dome, 4 a notice, 5 monitor 1, 6 and 7
  // the call state on monitor 0 or another.
  std::atomic<uint32_t> TwoMainAffectBits;
  // Sequences and event display switching
  std::atomic<int32_t> call_sel;  // the call-monitor state's output: 6 call monitor, 8-11 spots
  std::atomic<uint32_t> pb_disp;  // non-zero while local playback is shown: bits 16-19
                                  // window count, 20-23 first index into pb_ch
  uint8_t evt_full_list[kMaxChannels];  // channel + 1 in the order events showed them, 0 free
  uint32_t evt_full_mask;               // channels in evt_full_list
  // Menu values and audio association
  int32_t arg_step;             // step of the last value change (menu engine); 0: none
  uint32_t audio_in_mask;       // channels the board reports an audio input on
  uint32_t audio_assoc_mask[3]; // channels associated with audio (the first two are set)
  uint8_t audio_present;        // 0 once the unit runs without audio association
  uint32_t no_audio_mask;       // channels whose "Audio Association" is "No"
  // IP-camera channels whose stream is stopped, and those of them the
  // camera page stopped.
  uint32_t chbits_ipcamloss;
  uint32_t ipcam_menu_stop;
  // Menu items read and written by name (the web layer) and value editing
  int32_t motion_bar_mode;  // 1 a local motion editor, -2 the web holds the bar, 0 none
  int32_t motion_bar_ch;    // the web's motion-setup channel (valid while mode is -2)
  uint8_t auth_page_busy;   // the authority page is open on a monitor
  uint8_t login_changed;    // a login setting changed: leaving the menu logs the monitors out
  uint8_t audio_module;
  std::atomic<int32_t> remote_change;  // 1 while a web write runs the callbacks
  int32_t vc_dir;                      // value-change direction: 0 while the value steps
  pthread_mutex_t text_buf_mu;         // guards text_buf (all-zero: a default mutex)
  // On-screen display
  uint32_t disp_freeze;     // non-zero while the current layout is held (no re-apply)
  uint32_t unit_name_req;   // bit m: monitor m's unit name is to be erased
  // Live view
  int32_t live_request;     // the protected action waiting for a login (0 none)
  int32_t service_step;     // keys of the service sequence matched so far
  std::atomic<uint8_t> cmd_loop_running;  // the command thread's key loop has started
  uint8_t key_lock_off;    // set: no key lock holds, whatever the configuration says
  // Network
  std::atomic<int32_t> ddns_result;  // last registration: 0 done, 1 name taken, -1 failed, else the reply's length

  // Start-up options
  int gui_off;         // "guioff"
  int watchdog_on;     // cleared by "wdoff"
  int skip_hd_repair;  // "skip-hd-repair"
  int forced_chnr;     // "channel", -1 when not forced
  int subsys_forced;   // "subsys" given

  MonDesc mon[kMaxMonitors];
};

StateDesc* DVR_GetStateDesc();
// Stores the descriptor's address; -1 for a null argument.
int DVR_GetStateDescPtr(StateDesc** out);

// Sets the modules-started flag under the status mutex and wakes its waiters.
void DVR_SetModulesStarted();
// Waits up to ms for the modules-started flag; 1 when set, 0 on time-out.
int DVR_WaitModulesStarted(int64_t ms);
