// The record files of both record threads: the record-file mutex, the
// open flag, the start of an event recording with its pre-alarm copy, and
// the close of every record file.
//
// Lock order: HdStateMutex, then RecFileMutex. No routine here is called
// with RecFileMutex held unless its name ends in Locked.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "store/frame_desc.h"

struct HX320Hdr;
struct tRecThreadArg;

// The record-file mutex: the writers' calls, the state shared by the two
// record threads, and the overwrite pass.
extern pthread_mutex_t RecFileMutex;
extern std::atomic<int32_t> RecFileOpened;
// Channels with an open event recording.
extern std::atomic<uint32_t> RecAlarmState;

// Opens the record files when needed and starts channel ch's event with the
// retained frames before the trigger slot. The record-stream result of the
// event open; -1 no record file open; -2 the event files did not open.
int DVR_OpenEventRecord(const tRecThreadArg* arg, uint32_t evt_bits, int trigger, int oldest,
                        int ch);
// The slot's encoder serial, or 0 when the slot is not copied.
uint32_t DVR_WritePreAlarmFrame(HX320Hdr* slot, int unused, const uint8_t* buf_base, int ch);
// Ends and closes the events of the channels in mask, closes the normal
// file, clears bit 0 of HdState. Takes HdStateMutex, then RecFileMutex.
int DVR_CloseRecFiles(uint32_t mask);
// The same with both mutexes held by the caller.
int DVR_CloseRecFilesLocked(uint32_t mask);

// The 24-byte record title of a channel (camera title, or "Ch%d").
void REC_FillTitle(char* title, int ch);
