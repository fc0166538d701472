// A monitor's record inside the state descriptor and the state routine it
// runs. The user interface owns the routines; a monitor starts with none
// until the interface installs live view at its start.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "common/state/osd_bar.h"

struct StateDesc;
struct OptDesc;

constexpr int kMaxMonitors = 12;
constexpr int kMaxChannels = 32;
constexpr int kMaxLayouts = 34;  // display modes (layout indexes) per monitor
// The channel order list: every channel twice, so a page may run past the
// last channel, plus the empty windows a layout wider than the unit shows.
constexpr int kMonOrderLen = 2 * kMaxChannels + 8;

// The id of live view's state routine: modules below the interface test
// the id, never the routine.
constexpr int32_t kStateLiveIdx = 13;
constexpr int32_t kStateCallIdx = 3;
constexpr int32_t kStateFreezeIdx = 8;
constexpr int32_t kStateSeqIdx = 22;
constexpr int32_t kStateZoomInIdx = 27;

constexpr uint16_t kSeqIdle = 9999;  // dwell counter and position of a stopped sequence

// A state of a monitor's state machine: a fixed id and its key routine
// (new key map, previous key map, monitor, descriptor) -> redraw request.
struct StateRoutine {
  int32_t sfidx;  // kStateLiveIdx: live view
  int32_t (*routine)(uint64_t keymap, uint64_t prev_keymap, int mon, StateDesc* sd);
};

// A monitor's link to the front end; send takes (endpoint, message, argument).
struct GuiEndpoint {
  int (*send)(GuiEndpoint* ep, uint32_t msg, uint32_t arg);
};

struct MonDesc {
  uint8_t output_no;  // output number: the hardware's and its bit in StateDesc::outbits
  uint8_t palette;
  int32_t play_state;  // 0-3
  uint32_t disp_cnt;   // reset by every layout change
  const StateRoutine* cur_state;
  const StateRoutine* prev_state;
  OptDesc* cur_node;
  uint32_t mouse;
  float ptr_x;  // pointer position in pixels; a text cell is 16 x 16
  float ptr_y;
  uint32_t chbits_pb_allow;  // channels the monitor may show in playback
  int32_t kind;          // monitor kind of the layout table (0 main, 1 spot)
  int32_t applied_kind;  // the kind the tables below were built for
  uint8_t ch_cnt;        // channels the tables cover
  uint8_t ch_order[kMonOrderLen];
  uint8_t* ch_list[kMaxLayouts];  // into ch_order: first channel of each layout
  int8_t win_cnt[kMaxLayouts];    // windows of each layout
  uint32_t layout_words[2][4];    // from the monitor's two configuration records
  const uint8_t* cfg_rec;         // the monitor's first configuration record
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
  tOsdBarRec level_bar;  // the bar's channel and flag ride in its spare bytes
  uint32_t ipcam_page;    // 1 while the channel keys address the IP-camera channels
  uint32_t pic_time;      // the time of the picture shown now
  // The output's sequence: the sequence thread owns the dwell counter and
  // the position; others raise the refresh request (read through atomic_ref)
  // to have the page drawn again at once.
  uint16_t seq_dwell;  // seconds since the last step, kSeqIdle when stopped
  uint16_t seq_pos;    // index of the page's first channel, kSeqIdle when stopped
  uint8_t seq_list[kMaxChannels];
  uint32_t seq_refresh;
  uint8_t pb_ch[kMaxChannels];  // the playback channel list
  // Event full screen, kept by event detection. layout_mu guards
  // sp_mode_idx and the saved pair, so a layout is never seen half restored.
  uint8_t evt_full;
  uint8_t was_seq;
  int32_t saved_sp_mode;
  uint8_t saved_full_ch;
  pthread_mutex_t layout_mu;
};
