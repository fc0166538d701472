// The status and clock blocks the graphical front end reads from System V
// shared memory. The recorder keeps its own status block and copies it out
// whenever the front end has taken the previous copy; the clock block is
// written in place. Byte 0 of each segment is the hand-shake: the recorder
// writes the data, then 0x2A; the front end reads, then changes the byte.
// Only a program on this processor reads the segments, so words are in its
// own byte order.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

struct StateDesc;

constexpr key_t kGuiStatusKey = 2659;
constexpr key_t kGuiClockKey = 8898;
constexpr size_t kGuiStatusShmSize = 4096;
constexpr size_t kGuiStatusShmOffset = 4;  // where the block's copy sits
constexpr uint8_t kGuiCopyWaiting = 0x2A;  // hand-shake: a copy waits for the front end

struct GuiStatusBlock {
  uint32_t indicator[8];  // 0 or one bit each
  int32_t percent;        // disk usage
  uint8_t rsv36[60];
  uint32_t ch_event[32];     // per-channel event marks
  uint8_t motion_area[72];   // detection grid of the channel in motion setup
  uint32_t motion_level;     // level of the channel whose bar is shown
};
static_assert(sizeof(GuiStatusBlock) == 300);
static_assert(offsetof(GuiStatusBlock, percent) == 32 && offsetof(GuiStatusBlock, ch_event) == 96);
static_assert(offsetof(GuiStatusBlock, motion_area) == 224 && offsetof(GuiStatusBlock, motion_level) == 296);

struct GuiClockBlock {
  uint8_t handshake;
  uint8_t flags;  // kClockFlag*
  char mode;      // 'L' live, 'P' playback, 'N' no clock
  uint8_t rsv3;
  char text[60];  // the clock text, NUL-padded
  uint8_t rsv64[96];
};
static_assert(sizeof(GuiClockBlock) == 160);
static_assert(offsetof(GuiClockBlock, mode) == 2 && offsetof(GuiClockBlock, text) == 4);

// Clock format flags.
enum : uint8_t {
  kClockFlagTwoLine = 1u << 0,
  kClockFlagMdy = 1u << 1,
  kClockFlagDmy = 1u << 2,
  kClockFlag12h = 1u << 3,
  kClockFlagSummer = 1u << 4,
  kClockFlagDstOn = 1u << 5,
  kClockFlagShown = 1u << 6,
  kClockFlagPm = 1u << 7,
};

// The segments' keys: the fixed ones on the board's own root, else derived
// from the root folder so that units under other roots never share one.
int GUI_ShmKeys(key_t* status, key_t* clock);
// The same for a given root folder ("/" or empty: the board's own keys).
int GUI_ShmKeysOf(const std::string& root, key_t* status, key_t* clock);

// Setters of the recorder's status block; the caller holds the status lock
// where it needs one. -1 for an index out of range.
int DVR_SetGuiStatusIndicator(int n, int bit);
int DVR_ClearGuiStatusIndicator(int n);
int DVR_SetGuiStatusPercent(int percent);
int DVR_SetGuiStatusChEvent(int ch, uint32_t bits);
int DVR_SetGuiStatusMotionArea(const uint8_t area[72]);
int DVR_SetGuiStatusMotionLevel(uint32_t level);
int DVR_TryLockGuiStatus();
int DVR_LockGuiStatus();
int DVR_UnlockGuiStatus();
// A copy of the recorder's status block, under the lock.
GuiStatusBlock DVR_GetGuiStatus();

// The playback clock of a monitor in playback.
struct tPbTimeInfo {
  uint32_t mon;
  uint32_t time;   // seconds to show
  uint32_t play;   // 1 or 2: the monitor's play state 2 or 3
  uint32_t dst;    // daylight-saving state of that time's text
};
// Stores the record unless the clock lock is busy; then the lock's result.
int DVR_SetPbTimeInfo(const tPbTimeInfo* info);
// 0 live, 1 and 2 playback, anything else no clock.
void DVR_SetPbClockState(int state);
int DVR_TryLockGuiClock();
int DVR_UnlockGuiClock();

// One period of each exchange on its segment, as the threads run it: a
// new copy only when the front end has changed the hand-shake byte.
void GUI_StatusPeriod(uint8_t* segment);
struct GuiClockStep {
  tPbTimeInfo cur{}, last{};  // the clock shown last, so an unchanged one is not sent again
};
void GUI_ClockPeriod(GuiClockStep* step, GuiClockBlock* blk);

// The exchange threads: status every 100 ms, clock every 50 ms once the
// system is ready. Each removes its segment when it ends.
void* StatusQtExchangeThread(void* unused);
void* RtcOsdQtExchangeThread(void* state_desc);
// The clock thread's last step of each period: shows or hides the clock of
// every enabled monitor's front end as the clock state asks.
void GUI_ClockVisibility(StateDesc* sd);
// Starts a thread (no-op when it runs). A join asks both to end (they
// share one stop) and waits for its own; the stop joins both.
int GUI_StartStatusExchange();
int GUI_StartClockExchange(StateDesc* sd);
void GUI_JoinClockExchange();
void GUI_JoinStatusExchange();
void GUI_StopExchange();
