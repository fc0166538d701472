// What live view and its side states share: the calls into playback, the
// sequences, the key ring, the configuration save and the display whose
// effects tests must see (one table, real functions by default), the
// requests the serial keyboards and the front end make of the live view,
// and small key and layout helpers.
#pragma once

#include <cstdint>
#include <ctime>

#include "common/state/keymap.h"

struct StateDesc;
struct MonDesc;
struct tDVRConfig;
struct StateRoutine;

struct tLiveOps {
  int (*Playback_IssueCommand)(const char* caller, int cmd, int timeout_ms, int value, const int* event,
                               int mon);
  int (*DVR_SetSeqMode)(int output, StateDesc* sd, int on);
  int (*DVR_PutKeymap)(StateDesc* sd, Keymap map);
  int (*CFG_SaveCurrentConfig)(tDVRConfig* cfg);
  int (*platform_split_disp)(StateDesc* sd, int mon);
  int (*platform_zoom_disp)(StateDesc* sd, int mon, int dx, int dy);
  int (*fpga_ext_audio_box_present)();
  int (*fpga_audio_box_present)();
  int (*fpga_get_call_ch)();
  int (*fpga_get_mon_ch)();
  void (*fpga_set_call_ch)(int ch);
  void (*fpga_set_mon_ch)(int ch);
  int (*fpga_set_spot_ch)(int n, int ch);
};
tLiveOps* UI_LiveOps();
void UI_ResetLiveOps();

// Shows a channel (or 255: the sequence) on the call monitor for a serial
// keyboard or the front end; 1 done, 0 refused.
int32_t StateFunc_Call_Background(int ch, StateDesc* sd);
// Jumps playback to a typed local date and time (seconds are ignored).
int32_t StateFunc_Direct_Goto(const struct tm* when, int mon, StateDesc* sd);

// The channel of the intercom (1-16), shared by live view and the
// intercom state.
int* UI_IntercomChannel();

// The output the call state addresses: 0 the call monitor, 1-4 the
// matrix outputs.
int UI_CallMatrixIndex();

// The password digits a monitor is typing: a digit 1-9 added while fewer
// than 8 are typed, the last one taken back, all cleared; the first two
// beep and redraw the field.
void PasswdAppendDigit(MonDesc& m, int mon, StateDesc* sd, int digit);
void PasswdEraseDigit(MonDesc& m, int mon, StateDesc* sd);
void PasswdClearDigits(MonDesc& m);
// A click of the on-screen keypad while a password is typed: a digit or
// erase is taken here and its redraw returned; OK and a right click turn
// into ENTER and ESC in n (the right click ends the pointer event when
// right_ends_event), and -1 says the keys are read on.
int32_t PasswdKeypadClick(MonDesc& m, int mon, StateDesc* sd, Keymap& n, bool right_ends_event);

// The key routines of these states, as their records' rows.
int32_t Routine_Live(uint64_t keymap, uint64_t prev_keymap, int mon, StateDesc* sd);
int32_t Routine_ZoomIn(uint64_t keymap, uint64_t prev_keymap, int mon, StateDesc* sd);
int32_t Routine_Freeze(uint64_t keymap, uint64_t prev_keymap, int mon, StateDesc* sd);
int32_t Routine_Intercom(uint64_t keymap, uint64_t prev_keymap, int mon, StateDesc* sd);
int32_t Routine_ConfirmOverwrite(uint64_t keymap, uint64_t prev_keymap, int mon, StateDesc* sd);
int32_t Routine_EnterListPage(uint64_t keymap, uint64_t prev_keymap, int mon, StateDesc* sd);
int32_t Routine_PasswdVerify(uint64_t keymap, uint64_t prev_keymap, int mon, StateDesc* sd);
int32_t Routine_AnyKeyReturn(uint64_t keymap, uint64_t prev_keymap, int mon, StateDesc* sd);
int32_t Routine_RemoteBurnNotice(uint64_t keymap, uint64_t prev_keymap, int mon, StateDesc* sd);
int32_t Routine_EnterEscReturn(uint64_t keymap, uint64_t prev_keymap, int mon, StateDesc* sd);
int32_t Routine_Seq(uint64_t keymap, uint64_t prev_keymap, int mon, StateDesc* sd);
int32_t Routine_Call(uint64_t keymap, uint64_t prev_keymap, int mon, StateDesc* sd);

// Connects the routines of live view, its side states, the login and the
// notices, the sequence and the call monitor to their state records.
void UI_InstallLiveRoutines();

namespace live {

// Newly pressed: down now, up before. Held: down in both.
inline bool pressed(Keymap n, Keymap p, uint32_t key) { return !(n.w0 & key) && (p.w0 & key); }
inline bool held(Keymap n, Keymap p, uint32_t key) { return !(n.w0 & key) && !(p.w0 & key); }
inline bool down(Keymap n, uint32_t key) { return !(n.w0 & key); }
inline bool released_now(Keymap n, Keymap p, uint32_t key) { return (n.w0 & key) && !(p.w0 & key); }
// Channel key k (1-16) by the unit's masks.
bool ch_down(const StateDesc* sd, Keymap n, int k);
bool ch_pressed(const StateDesc* sd, Keymap n, Keymap p, int k);
void ch_press(const StateDesc* sd, Keymap* n, int k);
int ch_key_count(const StateDesc* sd);  // min(16, channel count)

// Mouse word fields (6-bit changes: 1 pressed, 0x3F released).
constexpr uint32_t kLeftShift = 26, kRightShift = 20, kMiddleShift = 14;
inline uint32_t left_change(uint32_t w) { return w >> kLeftShift & 0x3F; }
inline uint32_t right_change(uint32_t w) { return w >> kRightShift & 0x3F; }
inline uint32_t middle_change(uint32_t w) { return w >> kMiddleShift & 0x3F; }

bool keys_locked(const StateDesc* sd);
void set_keys_locked(StateDesc* sd, bool on);
uint8_t access_byte(const StateDesc* sd);  // configuration byte 2182
bool password_on(const StateDesc* sd);     // its bit 0
int language(const StateDesc* sd);
const char* msg(const StateDesc* sd, int id);

// The layout the monitor shows and its first channel.
int first_ch(const MonDesc& m);
int win_count(const MonDesc& m, int idx);
// Split mode 0 showing channel ch.
void set_full_channel(MonDesc& m, int ch);
// Re-applies the monitor's layout and has the audio follow its first channel.
void apply_layout(StateDesc* sd, int mon, const char* caller);
void audio_follow(StateDesc* sd, int mon, const char* caller);
// The monitor's resume record (kind 0 live, 1 playing) to the event log header.
void save_resume(StateDesc* sd, int mon, int kind);
void save_config(StateDesc* sd);
// The seconds clock of the lockout and the ESC hold.
int64_t now_sec();

// Enter state: previous := current, current := s.
void enter(MonDesc& m, const StateRoutine* s);

}  // namespace live
