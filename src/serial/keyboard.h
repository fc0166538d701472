// The control keyboards on the RS-485 bus: the table of keyboard protocols,
// the context they share, and the keys they press. Keys become the same
// active-low key maps the front panel makes.
//
// Frame checks run on the port's raw-processing thread under the context's
// lock; handlers and key emulation run on the incoming-command thread
// without it (they send frames and sleep between a press and its release).
#pragma once

#include <pthread.h>
#include <sys/time.h>

#include <atomic>
#include <cstdint>
#include <ctime>

#include "common/state/keymap.h"

struct StateDesc;
struct tDVRConfig;

constexpr int kKeyboardFrameMax = 33;  // the longest frame a keyboard protocol accepts
constexpr int kKeyboardMorvaneBrand = 14;  // the one brand whose keyboards speak Morvane

// What the protocols share. The unit id and the key target are written
// under the lock by the start-up and the settings page and read by the
// handlers without it, hence atomics.
struct tKeyboardCtx {
  pthread_mutex_t lock;
  std::atomic<int32_t> owner;      // the Morvane keyboard holding the recorder, -1 none
  std::atomic<int32_t> unit_id;    // the recorder's address on the bus, -1 unset
  std::atomic<uint32_t> led_sent;  // the RQSL LED frames went out
  std::atomic<StateDesc*> target;  // where keys go; null until the start-up sets it
};

// One protocol: frame check (-1 no frame can start here, 0 a frame has
// begun, n a whole frame of n bytes), checksum of the bytes given, handler.
struct tKeyboardProtocol {
  const char* name;
  int (*check)(tKeyboardCtx* ctx, const uint8_t* buf, int count);
  uint8_t (*checksum)(const uint8_t* buf, int count);
  int (*handle)(tKeyboardCtx* ctx, uint8_t* frame);
};
constexpr int kKeyboardSlots = 2;  // 0 RQSL, 1 Morvane
extern const tKeyboardProtocol kKeyboardProtocols[kKeyboardSlots];

tKeyboardCtx* Keyboard_Ctx();
// Back to the start values (tests).
void Keyboard_ResetCtx();

// -1: the bytes cannot start a frame; 0: a frame has begun; n > 0: a whole
// frame of n bytes, recognised by protocol slot *slot (0 RQSL, 1 Morvane).
int Keyboard_CheckFrame(const uint8_t* buf, int count, int* slot);
// Handles one frame (a zeroed 33-byte buffer) of protocol slot `slot`.
int Keyboard_HandleCmd(int slot, uint8_t* frame);

// The recorder's address on the bus, also the keyboard byte of RQSL dome
// frames. 0.
int Keyboard_SetUnitId(int unit);
int Keyboard_SetKeyTarget(StateDesc* sd);
int Keyboard_InjectKeyMap(const Keymap* map);
// Presses keyboard key code 1-59: 1 when something was injected, 0 for a
// code ignored. Most keys are released 100 ms later on this thread.
int Keyboard_EmulateKey(int code);
// 1 with *interval replaced by the time still to wait while less than
// *interval has passed from last to now; else 0 or -1, interval unchanged.
int Keyboard_IntervalRemain(const timeval* now, const timeval* last, timespec* interval);
// Sign of a - b (-1, 0, 1) and |a - b| as {s, ns}.
int Keyboard_TimevalDiff(const timeval* a, const timeval* b, timespec* diff);
int Keyboard_TimespecDiff(const timespec* a, const timespec* b, timespec* diff);
void Keyboard_NoOp();

// Puts one frame on the bus through the dome send path (path 2, camera 0,
// function 0, empty parameters): the sender's result.
int Keyboard_SendFrame(uint32_t source, uint32_t flags_word, uint32_t line, uint8_t frame_flags,
                       const uint8_t* bytes, int len);
// The RS-485 settings word of the key target's configuration (0 without).
uint32_t Keyboard_LineWord(const StateDesc* sd);

// What the keyboards do to the layers below them: the real functions by
// default; tests record the calls.
struct tKeyboardDownOps {
  int (*DVR_PutKeymap)(StateDesc* sd, Keymap map);
  void (*SetPendingSplitPage)(int page);
  int (*RS485Cmd_to_RedrawDisp)(StateDesc* sd);
  int32_t (*StateFunc_Call_Background)(int ch, StateDesc* sd);
  int32_t (*StateFunc_Direct_Goto)(const struct tm* when, int mon, StateDesc* sd);
  int (*DVR_SetExtAlarmIn)(int group, uint32_t bits);
  int (*CFG_SaveCurrentConfig)(tDVRConfig* cfg);
  int (*system_log_add)(uint32_t code, uint32_t value);
  int (*DVR_RecHeartbeat)(int stamp);
  int (*DVR_QueryDiskStatus)();
  int (*get_total_harddisk_info)(uint64_t* total, uint64_t* free);
  uint32_t (*DVR_GetRecStateMask)();
};
tKeyboardDownOps* Keyboard_DownOps();
void Keyboard_ResetDownOps();
