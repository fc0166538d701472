// Local playback: the command road into the playback thread, the decoder
// waits the thread and the store's readers use, and the IP-camera live
// source.
#pragma once

#include <atomic>
#include <cstdint>

struct sram_struct;

// Commands of Playback_IssueCommand.
enum {
  kPbCmdQuery = 0, kPbCmdStart = 1, kPbCmdStop = 2, kPbCmdPause = 3, kPbCmdPlay = 4,
  kPbCmdFastFwd = 5, kPbCmdFastBack = 6, kPbCmdStepFwd = 7, kPbCmdStepBack = 8,
  kPbCmdIpLive = 10, kPbCmdAudioAlarm = 11, kPbCmdAudioAlarmOff = 12, kPbCmdArchiveOff = 15, kPbCmdTwoWay = 16,
  kPbCmdTwoWayOff = 17, kPbCmdStopReset = 34, kPbCmdTestStart = 128, kPbCmdTestStop = 129,
  kPbCmdRefresh = 144, kPbCmdExit = 255,
};
// PbStart values.
enum {
  kPbExit = -2, kPbEnd = -1, kPbStop = 0, kPbPlay = 1, kPbPause = 2, kPbStepFwd = 3,
  kPbStepBack = 4, kPbLive = 6, kPbAudioAlarm = 7, kPbTwoWay = 8,
};
constexpr int kPbTimedOut = -9999;

// Runs one command for monitor mon (only monitor 0 plays); event is the six
// words of an event list row or null. The command's result, -9999 when the
// playback mutex stayed busy for timeout_ms.
int Playback_IssueCommand(const char* caller, int cmd, int timeout_ms, int value, const int* event,
                          int mon);
// The requested playback state (PbStart).
int PbStartState();

int DVR_PbWakeUp();
int DVR_PbResyncDisplay();
// Copies the last played frame's 192-byte descriptor into dst.
void* DVR_GetPbPosition(void* dst);
// 0 when header slot `slot` of decoder d is free, 2560 when the decoder halts.
int DVR_PbWaitDecHeader(int d, int slot);
// Where in the channel's decoder buffer a request of size bytes goes, or
// null when there is no room (playback stopping, or a request that never fits).
uint8_t* playback_wait_buffer_ready(int channel, uint32_t size);
// IP-camera live frames for the decoders: 0 delivered (or skipped), 255
// refused, -1 stop.
int ipcam_get_live(sram_struct* d, uint8_t* audio, int unused, uint32_t type_mask, uint32_t ch_mask);
int32_t DVR_GetPbLogStartTime();
void DVR_SetPbLogStartTime(int32_t t);
// Any-key handlers of the command thread: 0, or -1 when ten are set.
int setupCmdThreadEvent_PressAnyKey(int (*handler)());
// The command thread's side: each registered handler runs once, in order
// of registration, under the table's mutex; the table is empty after. The
// count run.
int DVR_RunPressAnyKeyHandlers();
int DiskErrHandler();

// The playback thread; arg is the GPS block.
void* PbThread(void* arg);

// The disk-error alarm and its beep request, which DiskErrHandler clears.
extern std::atomic<int32_t> DiskErrAlarm;
extern std::atomic<int32_t> DiskErrBeep;
