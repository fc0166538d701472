// The glue between the recorder and its DSP boards: the callbacks that set
// a board up when its devices open and again after it restarted, the wait
// for ready boards, the encode and decode switches, the monitors' play
// states, the time of day and the adjustments by PCB version.
//
// Everything here that needs the state descriptor does nothing (or answers
// -1) until the board event thread or the record bring-up has published it.
// The waits without a limit of their own end once ProgExit is set or the
// DSP module is destroyed.
#pragma once

#include <sys/time.h>

#include <cstdint>

#include "board/spi_dsp.h"

struct StateDesc;

// The state descriptor as the board file sees it; null until published.
void DVR_SetBoardStateDesc(StateDesc* sd);
StateDesc* DVR_BoardStateDesc();

// Slot callbacks (tSpiDevSlot): set-up on open, set-up plus the record
// parameters on restart, the data device's set-up, the failure alarm.
void DVR_DspBoardSetup(tSpiDspInfo* d);
void DVR_DspCmdOpenCallback(tSpiDspInfo* d);
void DVR_DspDataOpenCallback(tSpiDspInfo* d);
void DVR_DspCmdTimeout(tSpiDspInfo* d);
void DVR_LogDspCmdTimeout(tSpiDspInfo* d);
// Puts the callbacks above into every board of the table.
void DVR_InstallDspCallbacks(tSpiTable* t);

// Waits in 100-ms steps for SPI_QueryDspReady; its mask, or 0 when the
// program or the module ended first.
uint32_t DVR_WaitDspReady();
// Copies every board's 192 version bytes from the information window.
int DVR_CopyDspVersionTexts();
// The last decode status DVR_QueryDspStatus read.
int DVR_LastDspStatus();
// Repeats every 3 ms until *busy is 0 (0) or the abort value is set (-1).
int DVR_WaitDecodeIdle(const int32_t* busy);
void DVR_AbortDecodeWait(int value);

int DVR_SetEncode(int on);
int DVR_SetDecode(int mode);
// Play state 0-3 of a monitor; monitors 0-5 also move the front end's
// playback clock. -1 without the state descriptor or for a bad monitor.
int DVR_SetMonPlayState(int mon, int state);
// Sets the program's clock (never the host's) and the boards' clocks.
int DVR_SetTimeOfDay(const struct timeval* tv, const struct timezone* tz);
// Start-up adjustments by PCB version and board revision; 0.
int DVR_DetectPcbVer(StateDesc* sd);
