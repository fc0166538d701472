// A monitor's record inside the state descriptor and the state routine it
// runs. The user interface owns the routines; a monitor starts with none
// until the interface installs live view at its start.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "common/state/osd_bar.h"
#include "common/state/state_ids.h"

struct StateDesc;
struct OptDesc;

constexpr int kMaxMonitors = 12;
constexpr int kMaxChannels = 32;
constexpr int kMaxLayouts = 34;  // display modes (layout indexes) per monitor
// The channel order list: every channel twice, so a page may run past the
// last channel, plus the empty windows a layout wider than the unit shows.
constexpr int kMonOrderLen = 2 * kMaxChannels + 8;

constexpr uint16_t kSeqIdle = 9999;  // dwell counter and position of a stopped sequence

// A state of a monitor's state machine: a fixed id and its key routine
// (new key map, previous key map, monitor, descriptor) -> redraw request.
struct StateRoutine {
  int32_t sfidx;  // kStateLiveIdx: live view
  int32_t (*routine)(uint64_t keymap, uint64_t prev_keymap, int mon, StateDesc* sd);
};

// A monitor's current or previous state. The event thread switches a
// monitor out of freeze while the command thread runs its routine, so the
// pointer is an atomic; copying a whole MonDesc (saving a monitor) loads
// and stores it.
class StateRef {
 public:
  constexpr StateRef(const StateRoutine* s = nullptr) : p_(s) {}
  StateRef(const StateRef& o) : p_(o.load()) {}
  StateRef& operator=(const StateRef& o) {
    store(o.load());
    return *this;
  }
  StateRef& operator=(const StateRoutine* s) {
    store(s);
    return *this;
  }
  const StateRoutine* load() const { return p_.load(); }
  void store(const StateRoutine* s) { p_.store(s); }
  operator const StateRoutine*() const { return load(); }
  const StateRoutine* operator->() const { return load(); }

 private:
  std::atomic<const StateRoutine*> p_;
};

// A word other threads read and write without a lock, in a record that is
// copied whole when a monitor is saved: copying loads and stores it.
template <typename T>
struct SharedWord : std::atomic<T> {
  constexpr SharedWord(T v = T{}) : std::atomic<T>(v) {}
  SharedWord(const SharedWord& o) : std::atomic<T>(o.load()) {}
  SharedWord& operator=(const SharedWord& o) {
    this->store(o.load());
    return *this;
  }
  using std::atomic<T>::operator=;
};

// The login's context (EnterPasswdMenu): the item the user name is typed
// into, the state entered after it, and what the keyboard calls on OK or
// on cancel.
struct tPasswdMenuCtx {
  OptDesc* ret_node;
  const StateRoutine* next;
  int32_t (*done)(int mon, StateDesc* sd);
  int32_t (*cancel)(int mon, StateDesc* sd);
  int32_t active;  // 0 idle, 1 user name under way, 2 second password expected
};

// A monitor's link to the front end (the interface's link object).
struct tIPC;

struct MonDesc {
  uint8_t output_no;  // output number: the hardware's and its bit in StateDesc::outbits
  uint8_t palette;
  int32_t play_state;  // 0-3
  uint32_t disp_cnt;   // reset by every layout change
  StateRef cur_state;
  StateRef prev_state;
  OptDesc* cur_node;
  OptDesc* entry_node;  // the page a shortcut entered the menu at; ESC there leaves it
  // The pointer, written by the mouse thread and read by the command
  // thread: bits 8-13 of mouse are signed wheel steps; ptr_evt is non-zero
  // while an event waits (1: for the menus).
  SharedWord<uint32_t> mouse;
  float ptr_x;  // pointer position in pixels; a text cell is 16 x 16
  float ptr_y;
  SharedWord<uint8_t> ptr_evt;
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
  int32_t prev_sp_mode_idx;  // the layout before the last change
  int32_t disp_mode;  // 0 live, 1 playback, 2 duplex, 3 all hidden, -1 none
  int32_t disp_opt;
  uint32_t chbits_pb;
  uint32_t chbits_live;  // channels shown live
  int32_t login;       // 99 while password protection is off, 0 logged out
  int32_t auth_level;  // 0-8
  uint8_t login_user;  // index of the logged-in user in the user table
  int32_t redraw;
  uint32_t out_cfg[7];  // main output record; monitor 0's only
  tIPC* ipc;  // front-end link, null without a front end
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
  // Login
  tPasswdMenuCtx passwd;
  char user_name[16];  // the user name typed last on this monitor
  uint8_t pw_digits;   // password digits entered (0-8)
  uint8_t pw_stage;    // 2 while the second password is entered
  char pw_text[9];     // the digits typed, terminated
  int32_t login_fails;
  // Login lockout: 0 none, 3 starting, 4 locked out, 5 refusal on screen;
  // lockout_time is on the seconds clock.
  int32_t lockout_state;
  int64_t lockout_time;
  int32_t req_sp_mode;   // the layout the toolbar or the front end asked for
  int32_t zoom;          // non-zero while the first channel is zoomed
  uint8_t nested_evt;    // set while a page event runs inside another
};
