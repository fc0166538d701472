// The record thread: one instance per frame ring ("Rec" for the analog
// channels, "RecIPcam" for the IP cameras). It classifies each frame, hands
// it to the store, starts and ends event recordings, offers it to the live
// paths, keeps consumed frames as pre-alarm history and reacts to stalled
// encoders and failing disks. Frame data is never copied.
//
// Locks: the ring-state mutex for sema and reclaiming; HdStateMutex before
// RecFileMutex; no mutex is held while waiting for a frame.
#pragma once

#include <atomic>
#include <cstdint>

struct tRecThreadArg;

// Inputs other modules publish (tests set them): the board event area's
// record-trigger and event-active channel masks and the event-recording
// enable word.
extern std::atomic<uint32_t> BoardEvtTrigger;
extern std::atomic<uint32_t> BoardEvtActive;
extern std::atomic<uint32_t> EventRecEnable;

// Thread body; arg is a tRecThreadArg. Returns once RecRunFlag is 0 (or
// after the reboot request of a failed disk).
void* RecThread(void* arg);

// Resets the state shared by both instances (tests, and before a start).
void REC_ResetShared();
// Encoder restarts so far (analog instance).
int REC_RestartCount();
