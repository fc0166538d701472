// The routines around the record rings: the analog wait callback with its
// stall watch, the IP-camera index and live callbacks, the frame stream
// header, the web live header, the record statistics and the small
// record-state words (channel masks, heartbeat, soft-watchdog kick).
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <ctime>

struct HX320Hdr;

// Frame stream header bases.
constexpr int kPesAudio = 0xC0;
constexpr int kPesJpeg = 0xD0;
constexpr int kPesMpeg4 = 0xE0;
constexpr int kPesH264 = 0xF0;
constexpr int kPesHeaderLen = 32;

// Writes the 32-byte stream header in front of a frame's data, advancing the
// 90 kHz clock by the milliseconds since the previous call.
void DVR_BuildPesHeader(uint8_t* dst, int kind, uint32_t size, int stream, int base, int first,
                        int second);
// Restarts the 90 kHz clock (tests).
void DVR_ResetPesClock();

// Forgets the stalled-index memory of the wait callback (every frame does).
void DVR_EncWaitReset();
// The encoders were (re)started now: the record thread's stall clock starts here.
void DVR_EncStarted();
// Forgets the wait state of an earlier bring-up.
void DVR_EncWaitClear();

// Kinds: 0 dummy frame, 2 video, 3 audio.
void RecThreadStatics(int bytes, int kind);
void DVR_GetRecStatics(void* unused, char** text);
void DVR_AddDecStatics(const void* rec40);
void DVR_GetDecStatics(void* unused, char** text);
void DVR_ResetStatics();  // tests

uint32_t DVR_GetRecordingChMask();
uint32_t DVR_GetRecStateMask();
void DVR_SetRecordingCh(int ch, bool on);
void DVR_SetRecStateMask(uint32_t mask);

// 1 stamps now; 0 tests: 1 when 11 s or more have passed since the last stamp.
int DVR_RecHeartbeat(int stamp);
// The soft watchdog's stall counter (VideoIdleCount below); the kick
// clears it.
int DVR_RecWatchdogKick();
// The soft watchdog's video idle count, cleared for every video frame.
extern std::atomic<int32_t> VideoIdleCount;
void DVR_ClearVideoIdleCount();

int DVR_GetGpsEnable();

// The web live header of a frame and its offer to the live sessions.
extern std::atomic<uint32_t> WebLiveSessionMask;
int DVR_LiveAddFrame(uint8_t* hdr, HX320Hdr* slot, const uint8_t* data, int quality);
void DVR_ResetLiveHeaderState();  // tests

// The IP-camera live queue, filled by DVR_IPCamLiveNotify.
extern pthread_mutex_t PbLiveMutex;
extern sem_t PbLiveSem;
struct tIPCamLiveQueue {
  int newest;
  int pending;
  int read_pos, frames_held, bytes_held;  // as the IP-camera index callback gave them
};
tIPCamLiveQueue DVR_IPCamLiveQueue();
// The queue itself, for its consumer; the caller holds PbLiveMutex.
tIPCamLiveQueue* DVR_IPCamLiveQueueLocked();
