// The board event thread: the 10-ms cycle that samples alarm inputs,
// motion and video loss, debounces them into the event area, hands each
// change to the event detection as a status snapshot, reads the panel keys
// into the key ring, drives the buzzer and the on-screen clock and fills
// the Smart.Val data.
//
// The cycle runs every 10 ms while anything is under way (an event held,
// a key down, the buzzer, the motion test, playback times to show, or no
// board event descriptor to wait on). Otherwise the thread waits on the
// main board descriptor, which the board makes readable when an input
// changes, and on DVR_WakeBoardEvt of the modules that post inputs, and
// cycles only for its periodic work: the clock's next second and, while
// Smart.Val blocks are set up, their fill every 200 ms.
//
// Pacing and the event hold run on the monotonic clock, so setting the time
// of day never stalls a cycle nor holds an alarm; the cycle time in the
// board record and the on-screen clock stay the time of day.
#pragma once

#include <cstdint>
#include <ctime>

#include "common/state/unit_records.h"

struct StateDesc;
struct tBoardRec;

constexpr int64_t kBoardCycleNs = 10'000'000;
constexpr int kBuzzPhaseUnits = 60;  // 10-ms units per tone phase of the event beep
constexpr int kSmartFillCycles = 20;

// What one cycle carries over to the next.
struct tBoardEvtCycle {
  int64_t last_ns;  // monotonic time of the last cycle
  uint64_t count;
  bool buzzing;
  int phase;        // 1 tone on
  int phase_timer;  // 10-ms units since the phase flipped
  uint64_t last_keys;
  time_t last_osd_sec;
  bool pushed_any;
  tEvtState snap, pushed;
  uint8_t minpct[16];
  uint32_t areas[16][16];
  uint32_t bar_count;     // cycles with the motion test on
  uint32_t beep_mask;     // monitors whose bar reached its marker
  uint32_t last_pb[6];    // playback time last shown per monitor
  int64_t last_fill_ns;   // monotonic time of the last Smart.Val fill
  int threshold[16];      // motion threshold last given to the board, plus 1 (0: none yet)
};

// Thread entry: opens the display controller, makes the disk nodes,
// signals the start-up and waits for its release, then cycles until the
// run flags clear. Returns 0.
int DVR_BoardEventThread(StateDesc* sd);
// The start-up's whole side: sets up the board record, starts the thread
// and waits up to ms for its signal; 0, or -1 when the thread could not
// start or did not signal (it is stopped again then). Release lets it
// cycle; stop clears the run flags and joins it (both do nothing when it
// is not running).
int DVR_StartBoardEvtThread(StateDesc* sd, int64_t ms);
void DVR_ReleaseBoardEvtThread();
void DVR_StopBoardEvtThread();
// Start-up side of the hand-shake: waits up to ms for the thread's signal
// (1 when it came), and lets the thread run.
int DVR_WaitBoardEvtReady(tBoardRec* br, int64_t ms);
void DVR_ReleaseBoardEvt(tBoardRec* br);

// The steps after the release (event area, enables, play states), and one
// cycle at monotonic time now_ns after pacing; tests step these directly.
void DVR_BoardEvtBegin(StateDesc* sd, tBoardRec* br, tBoardEvtCycle* st);
void DVR_BoardEvtCycle(StateDesc* sd, tBoardRec* br, tBoardEvtCycle* st, int64_t now_ns);

// When the next cycle is due (monotonic ns) after a cycle with st: 10 ms
// on while work is under way; else the next second of the cycle time or
// the next Smart.Val fill. hw_events tells whether input changes wake the
// thread; without it every cycle is due after 10 ms.
int64_t DVR_BoardEvtNextDue(StateDesc* sd, tBoardRec* br, const tBoardEvtCycle* st, bool hw_events);
// Wakes the thread for a cycle now: a module posted an input or changed
// what the cycle shows. Cheap, and harmless without the thread.
void DVR_WakeBoardEvt();

// Shows the time of day on monitors in live or playback once a second; 1
// when it showed a new second.
int DVR_UpdateOsdClock(StateDesc* sd, time_t* last_sec);
// The motion level bars while the motion test runs (four cycles of five);
// the monitors whose bar reached its marker, 0 without the test.
uint32_t DVR_UpdateMotionBars(StateDesc* sd, tBoardEvtCycle* st);
// The playback time the DSP boards show, on monitors in playback; the
// monitors it was shown on.
uint32_t DVR_UpdatePbClock(StateDesc* sd, tBoardEvtCycle* st);
// Moves a changed panel key map into the key ring; 1 when one was queued.
int DVR_HandlePanelKeys(StateDesc* sd, uint64_t* last);
// Key ring: put (dropped when full, 0 queued, -1 dropped) and take (1 with
// the oldest map, 0 when empty). Both signal or use the status mutex.
int DVR_QueueBoardCmd(StateDesc* sd, const uint64_t* map);
int DVR_TakeBoardKey(StateDesc* sd, uint64_t* map);
// The key maps waiting, oldest first (console and tests); the count.
int DVR_PeekBoardKeys(StateDesc* sd, uint64_t* maps, int max);
// The last snapshot pushed; 0 with it, -1 before any.
int DVR_LastBoardSnapshot(tEvtState* out);
// The record-schedule period that picks the motion enable bit of a camera
// record (1, 2, 3, 4; other: none), set by the schedule control.
void DVR_SetBoardRecPeriod(int period);
// Recreates the disk nodes /dev/hd[a-d] and partitions 1-3 (mode 0660).
int DVR_MakeHdNodes();
