// The core's shared words that the record road, the store and the shutdown
// use: the exit word and types, the thread status word, the record run flag,
// RecDiskFull, RecLiveTime, HdState with HdStateMutex, Nr_MntHD and the main
// board device's descriptor. Defined once, in state_desc.cpp.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

// Exit types of ProgExitRoutine; ProgExit holds one of them once set.
constexpr uint32_t kExitTypeExit = 0xFF000001;
constexpr uint32_t kExitTypeHalt = 0xFF000002;
constexpr uint32_t kExitTypeReboot = 0xFF000003;

extern std::atomic<uint32_t> ProgExit;  // 0 while running, else the exit type

// Thread status word: each long-running thread sets its bit on entry and
// clears it on exit; the shutdown waits for 0.
enum {
  kThRec = 0, kThPB = 1, kThEvt = 2, kThSeq = 3, kThWebPB = 4,
  kThProgress = 5, kThDDNS = 6, kThMouse = 7, kThRecIPcam = 8,
};
extern std::atomic<uint32_t> ThreadStatus;
void DVR_ThreadEnter(int bit);
void DVR_ThreadLeave(int bit);
// The bits the calling thread set and has not cleared.
uint32_t DVR_ThreadOwnBits();
const char* DVR_ThreadName(int bit);  // "Rec", "PB", ... or "?"

extern std::atomic<int32_t> RecRunFlag;    // cleared by the exit routine
extern std::atomic<int32_t> RecDiskFull;   // read through DVR_GetDiskFullState
extern std::atomic<uint32_t> RecLiveTime;  // the record thread's last record time
// Disk-state word: bit 0 record files, 1 playback files, 2-3 other users,
// bit 31 disks stopped. Changed only under HdStateMutex; read anywhere.
extern std::atomic<int32_t> HdState;
extern pthread_mutex_t HdStateMutex;
extern std::atomic<int32_t> Nr_MntHD;
extern std::atomic<int> MainBoardFd;  // "/dev/hx320_main", -1 while closed
