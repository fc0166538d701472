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
// Besides the descriptor, this header holds the core's shared words that the
// record road and the shutdown use: ProgExit, the thread status word, the
// record run flag, RecDiskFull, RecLiveTime, HdState with HdStateMutex and
// Nr_MntHD.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>

struct tDVRConfig;
struct RingCtrlBlock;
struct HX320Hdr;
struct tPbCtrl;
struct OptDesc;
struct StateDesc;
struct rec_sched_entry;

constexpr int kMaxMonitors = 12;
constexpr int kMaxChannels = 32;
constexpr int kMaxLayouts = 16;  // layout indexes per monitor

// Exit types of ProgExitRoutine; ProgExit holds one of them once set.
constexpr uint32_t kExitTypeExit = 0xFF000001;
constexpr uint32_t kExitTypeHalt = 0xFF000002;
constexpr uint32_t kExitTypeReboot = 0xFF000003;

// A state of a monitor's state machine: a fixed id and its key routine
// (new key map, previous key map, monitor, descriptor) -> redraw request.
struct StateRoutine {
  int32_t sfidx;
  int32_t (*routine)(uint64_t keymap, uint64_t prev_keymap, int mon, StateDesc* sd);
};
// Live view (state 13) belongs to the user interface; until it is linked in
// the monitors start with a null routine.
extern const StateRoutine StateFunc_Live __attribute__((weak));

// A monitor's link to the front end; send takes (endpoint, message, argument).
struct GuiEndpoint {
  int (*send)(GuiEndpoint* ep, uint32_t msg, uint32_t arg);
};

// The event-state record: the last sampled inputs as event detection keeps
// them. Masks hold bit n for channel n.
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

struct MonDesc {
  uint8_t output_no;  // output number: the hardware's and its bit in StateDesc::outbits
  uint8_t palette;
  int32_t play_state;  // 0-3
  uint32_t disp_cnt;   // reset by every layout change
  const StateRoutine* cur_state;
  const StateRoutine* prev_state;
  OptDesc* cur_node;
  uint32_t mouse;
  uint32_t chbits_pb_allow;  // channels the monitor may show in playback
  uint8_t ch_order[kMaxChannels];
  uint8_t* ch_list[kMaxLayouts];  // into ch_order: first channel of each layout
  int8_t win_cnt[kMaxLayouts];    // 1, 4, 9 or 16
  int32_t layout_cnt;
  int32_t sp_mode_idx;
  int32_t disp_mode;  // 0 live, 1 playback, 2 duplex, 3 all hidden, -1 none
  int32_t disp_opt;
  uint32_t chbits_pb;
  int32_t login;       // 99 while password protection is off, 0 logged out
  int32_t auth_level;  // 0-8
  uint8_t login_user;  // index of the logged-in user in the user table
  int32_t redraw;
  uint32_t out_cfg[7];  // main output record; monitor 0's only
  GuiEndpoint* ipc;  // front-end link, null without a front end
  int16_t single_ch_idx;  // valid when 31 or less
  uint8_t ch_bytes[kMaxChannels];
  uint32_t disp_cnt2;
  uint32_t disp_cnts[2][32];
  uint8_t level_bar[16];  // tOsdBarRec, with the bar's channel and flag in its spare bytes
  uint32_t ipcam_page;    // 1 while the channel keys address the IP-camera channels
};

// The 96-byte channel state block.
struct tChStateBlock {
  uint32_t vloss_mask;  // bit set = no signal
  uint32_t alarm_mask;  // alarm inputs
  uint32_t motion_mask;
  uint32_t third_mask;
  uint16_t extra[kMaxChannels];  // per-channel 16-bit extra event words
  uint32_t test_ch_mask;
  uint8_t reserved[12];
};
static_assert(sizeof(tChStateBlock) == 96);

// One discovered disk (dev_list_entry).
struct tDiskListRow {
  char model[24];         // "%c:" port character, then the model
  uint32_t port_bit;      // 1 << port index
  uint32_t dev_no;        // major * 256 + minor of the disk node
  int32_t status;         // negative after a failed file-system check
  char kind;              // 'I' internal, 'S' external
  char mounted;           // 'Y', 'N'
  char port_char;         // '1' + controller port
  int8_t raid_level;
  char device_name[1048];
};
static_assert(sizeof(tDiskListRow) == 1088);
static_assert(offsetof(tDiskListRow, port_bit) == 24 && offsetof(tDiskListRow, status) == 32 &&
              offsetof(tDiskListRow, kind) == 36 && offsetof(tDiskListRow, device_name) == 40);
using dev_list_entry = tDiskListRow;

struct tAudioState {
  uint8_t box;       // external audio box present
  uint8_t dsp_mode;  // DSP audio mode
  uint8_t route;     // routing mode 0-9
  uint8_t ach;       // audio channel
  uint32_t ch_mask;
};
static_assert(sizeof(tAudioState) == 8);

struct tGpsState {
  float latitude;
  float longitude;
  float speed;
  float heading;
  uint8_t valid;
  uint8_t sats;
  uint8_t ns;
  uint8_t ew;
};

struct StateDesc {
  struct { uint32_t w0, w1; } chkey_mask[16];  // key-map bits of channel keys 1-16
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
  void* ipcam_rec;  // per-channel IP-camera client records, 8,096 bytes apart
  int8_t total_chnr;
  int8_t total_ipcam;
  uint8_t TotalChips;  // DSP boards plus AH8xx encoder chips
  uint8_t unit_cnt;    // encoder/decoder units used for playback
  uint8_t Chipsets;
  uint8_t vstd;  // 0 NTSC, else PAL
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
  void* curr_list;
  uint32_t capture_rate;
  char text_buf[128];
  char model_name[32];
  char fw_version[64];
  char hw_id[16];
  std::atomic<uint32_t> disk_full_state;  // brands 0xFE and 5: 0-3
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
  std::atomic<int32_t> repair_prompt;
  std::atomic<uint32_t> gui_shutdown;  // front end told to shut down
  uint32_t ui_style;
  uint32_t rec_stat_words[4];
  uint32_t dec_stat_words[4];
  uint32_t shared_dec_mode;  // 2 when two units share one decoder buffer
  uint8_t ch_unit[kMaxChannels];
  uint32_t subsys;
  uint8_t dsp_dec_units;
  int8_t disabled_chnr;
  time_t repair_start;
  int32_t repair_estimate;
  int32_t disk_cnt;

  // Reserved space, named after the code that uses it.
  std::atomic<int32_t> manual_rec_mode;  // 0 schedule, 1 on, 2 off (held), 3 event only
  std::atomic<int32_t> dst_state;        // 0 off, 1 summer, 2 winter
  std::atomic<uint8_t> buzzer_cnt;       // 10-ms units, counted down by the board event thread
  uint8_t rec_mode_limit_tbl[4][3][4];   // codec x resolution x {max, min, delta, 0}
  HX320Hdr* rec_hdr_base;                // analog record ring slots
  int32_t rec_hdr_cnt;
  uint8_t* rec_buf_base;
  uint8_t enc_fill_check;  // 0: the wait callback does not look at sema
  uint8_t stuck_log_off;   // 1 silences the "Stuck" log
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

// ---- The core's shared words ----

extern std::atomic<uint32_t> ProgExit;  // 0 while running, else the exit type

// Thread status word: each long-running thread sets its bit on entry and
// clears it on exit; the shutdown waits for 0.
enum {
  kThRec = 0, kThPB = 1, kThEvt = 2, kThSeq = 3, kThWebPB = 4,
  kThProgress = 5, kThDDNS = 6, kThMouse = 7, kThRecIPcam = 8,
};
extern std::atomic<uint32_t> ThreadStatus;
void DVR_ThreadEnter(int bit);
void DVR_ThreadLeave(int bit);
const char* DVR_ThreadName(int bit);  // "Rec", "PB", ... or "?"

extern std::atomic<int32_t> RecRunFlag;    // cleared by the exit routine
extern std::atomic<int32_t> RecDiskFull;   // read through DVR_GetDiskFullState
extern std::atomic<uint32_t> RecLiveTime;  // the record thread's last record time
// Disk-state word: bit 0 record files, 1 playback files, 2-3 other users,
// bit 31 disks stopped. Changed only under HdStateMutex; read anywhere.
extern std::atomic<int32_t> HdState;
extern pthread_mutex_t HdStateMutex;
extern std::atomic<int32_t> Nr_MntHD;
extern std::atomic<int> MainBoardFd;  // "/dev/hx320_main", -1 while closed

// Sets the modules-started flag under the status mutex and wakes its waiters.
void DVR_SetModulesStarted();
// Waits up to ms for the modules-started flag; 1 when set, 0 on time-out.
int DVR_WaitModulesStarted(int64_t ms);
