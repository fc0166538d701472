// The command thread: the only reader of the key ring, it hands each key
// map to the current monitor's state routine. Beside it, the hand-shake
// with the front end's key commands and the progress display of long jobs.
#pragma once

#include <cstdint>
#include <ctime>

#include "common/state/keymap.h"

struct UnitInfo;

void* CmdThread(void* arg);

// Returns once the front end's links listen and monitor 0's is connected,
// or once each phase's bound has passed (logged once).
void DVR_WaitGuiLinkReady();
// Called with the user-input mutex held, after a front-end key map went
// into the ring: waits until the command thread has dispatched it, at most
// a bound (logged when it expires). 0 signalled, -1 expired.
int DVR_WaitGuiKeyDone();
// Wakes the waiter when map is the last map handed on from the front end.
void DVR_SignalGuiKeyDone(Keymap map, const char* tag);

// The progress box of a long job on a monitor (type 0: none).
int SetProgressBar(int type, const char* text, int mon);
int UnsetProgressBar();
int GetProgressBar();
void* ProgressThread(void* arg);
constexpr int kProgressFormat = 1;
constexpr int kProgressCopy = 3;
// What other modules read of the job shown: its type, percentage and text.
struct tProgressRec {
  int32_t type;
  int32_t percent;
  char text[32];
};
tProgressRec GetProgressRec();
// The end of the thread (status -1) at exit; the reset for tests.
void ProgressStop();
void ProgressReset();

// ---- the key loop, one cycle at a time ----

struct StateDesc;

// Bounds of the front end's waits: the key hand-shake, and each phase of
// the link wait at start-up (the servers listening, monitor 0 connected).
constexpr int64_t kGuiKeyDoneWaitMs = 5000;
constexpr int64_t kGuiLinkListenWaitMs = 30000;
constexpr int64_t kGuiLinkConnectWaitMs = 30000;

constexpr int kAnyKeyHandlers = 10;
constexpr int kIdleBackOutSec = 60;  // idle maps back out of the menus after this
constexpr int kCh3PurgeHoldSec = 4;  // channel key 3 held longer than this purges
constexpr int kRepairEscHoldSec = 10;

// CALL hold on units with two main monitors.
enum { kCallIdle = 0, kCallPressed = 1, kCallSwitch = 2, kCallSwitched = 3, kCallShortPb = 4 };

// The loop's own state, private to the command thread.
struct tCmdLoop {
  Keymap cur = RELEASE_KEYMAP;
  Keymap prev = RELEASE_KEYMAP;
  Keymap last_dispatched = RELEASE_KEYMAP;
  int32_t redraw = 0;
  bool keep_prev = false;
  int notice = 0;     // start-up notices on screen: releases and idle maps are dropped
  int first_key = 1;  // the first real key redraws the current monitor
  int idle_esc = 0;   // ESC presses still to queue for the front end's idle back-out
  time_t last_key = 0;
  time_t call_press = 0;
  int call_state = kCallIdle;
  int prev_mon = 0;
  int chinfo_flag = -1;  // last seen display flag 0x10
  time_t ch3_start = 0;  // channel key 3 held since
  time_t esc_start = 0;  // ESC held since, while a brand-14 repair runs
  bool input_held = false;
  bool sim_keys_on = false;  // the key script toggle
};

// One cycle, steps 1-25; kCmdLoopEnd when the loop is over (exit flag, an
// exit asked for here).
enum { kCmdLoopGoOn = 0, kCmdLoopEnd = 1 };
int CMD_KeyCycle(tCmdLoop* lp, StateDesc* sd);
// Releases the user-input lock and logs the exit.
void CMD_LoopFinish(tCmdLoop* lp);
// The start-up work before the loop; 0 to go on into the loop, -1 to end
// the thread (re-initialisation, exit). *notice gets the notice flag.
int CMD_Startup(StateDesc* sd, int* notice);
// Its parts, as the start-up runs them.
void CMD_ShowInitMessage(StateDesc* sd);
void CMD_BootStore(StateDesc* sd);
// The signing key: 1 when a key is there or was made, 0 skipped, -1 failed.
int CMD_AutoGenKey(StateDesc* sd);
// PPPoE or mobile internet by the connection type: 0 done or nothing to do,
// -1 failed (the notice flag goes up; the disk check is skipped).
int CMD_AutoNetworkConnect(StateDesc* sd);
// Traffic shaping at the configured limit (kbit/s, 0 none); 0 or -1.
int CMD_StartShaping(StateDesc* sd);
constexpr int kMobileQueries = 45;
// The disk check and its notices; the notice flag.
struct tDiskCheckCounts {
  int fatal, wrong_format, format_failed, usable_internal;
};
int CMD_CheckDisks(StateDesc* sd, tDiskCheckCounts* counts);
// The notice text of the counts for the brand ("" when nothing to tell).
void CMD_DiskNoticeText(const StateDesc* sd, const tDiskCheckCounts& c, char* out, int size);
// Burn-in: the disk kept mounted; the index chosen, -1 when none is usable.
int CMD_BurnInDisks(StateDesc* sd, int usable_internal);
// The service actions: the blind upgrade, and the purge of every recording
// (returns only when the purge failed).
void CMD_BlindUpgrade(StateDesc* sd);
void CMD_PurgeAll(StateDesc* sd);
// The disks around a purge, shared with the record page's purge: stopped
// with the record-size scan and the outside descriptors, then back with a
// rebuilt file list.
void CMD_PurgeStopDisks();
void CMD_PurgeStartDisks();
// Calls the loop and its start-up make that tests script; the default rows
// are the real functions.
struct tDiskListRow;
struct tCmdThreadOps {
  void (*ProgExitRoutine)(uint32_t type, int flags);
  int (*stop_repair_hd)();
  int (*purge_all_record)();
  // The store's start-up.
  int (*system_boot)(int has_eth1);
  int (*get_system_cfg)();
  int (*record_init)(int size_limit);
  // The disk check: the check's result (0 valid, -3, -4 fatal, other), the
  // mount table's add, the format.
  int (*mount_valid_check)(const char* device);
  int (*add_dev_to_mt)(const char* device);
  int (*format_hd)(tDiskListRow* row);
  // Network start-up.
  int (*pppoe_start)();
  int (*DIAL_GetDialPPPInfo)(UnitInfo* out);
  // The eth0 MAC address (6 bytes); 0, or -1 when it cannot be read.
  int (*eth0_mac)(uint8_t mac[6]);
  // Runs a program (argv form); its wait status.
  int (*run)(const char* const* argv);
};
tCmdThreadOps* UI_CmdThreadOps();
void UI_ResetCmdThreadOps();

// The threads as the program's start-up runs them, and their end at exit.
int UI_StartCmdThreads(StateDesc* sd);
void UI_JoinCmdThreads();

// Clears a monitor's OSD text block: the text the board keeps showing and
// the grid's rows.
void CMD_ClearOsdBlock(int mon);
// The start-up's boxes: on monitors 0-5 that are on, texts of the message
// table in the configured language (English when it has none).
bool CMD_MonitorOn(const StateDesc* sd, int mon);
const char* CMD_MsgText(const StateDesc* sd, int id);
void CMD_ShowAll(StateDesc* sd, int colour, int buttons, const char* t);
void CMD_ClearBlocks(StateDesc* sd);
