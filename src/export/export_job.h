// The export job: the request a builder fills (menu page, quick export,
// remote burn, e-mail), the size estimate and fit of a request, and the
// worker that runs one job at a time, whose stage and last result callers
// poll.
//
// Locks: the job mutex is held by the worker for a whole job (a second
// start waits for it), then the status mutex guards the stage, percentage
// and result; always in that order. A direct generation takes neither.
#pragma once

#include <cstdint>

#include "store/event_search.h"

#include "disk/dev_info.h"
#include "ui/gps_text.h"

// Formats: an index into the generator table.
enum { kExpFormatRaw = 0, kExpFormatAvi = 1, kExpFormatDrv = 2, kExpFormatDvr = 3 };
// DataType bits.
enum { kExpDataNormal = 1, kExpDataEvent = 2 };
// Stages: 0 idle or done, 1 started, 2 generating, 3 signing, 4 copying or burning.
enum { kExpStageIdle = 0, kExpStageStart = 1, kExpStageGen = 2, kExpStageSign = 3, kExpStageCopy = 4 };

// The request; in memory only, callers clear it whole before filling it.
struct tExpInfo {
  char TmpDir[256];
  char FakeDir[256];
  char PlayerTmpDir[256];
  char FirstFileName[256];
  char ReadmeText[256];
  int32_t sTime;
  int32_t eTime;
  int32_t sRealTime;  // set by the estimate
  int32_t eRealTime;  // set by the estimate: where the size limit was passed
  int32_t reserved0;
  uint32_t DataType;
  uint32_t bIso;
  int32_t NormalListFd;
  int32_t EventListFd;
  char NormalList[16];
  char EventList[16];
  void* pAlmList;      // 24-byte event rows
  uint32_t* Selected;  // one flag per row of pAlmList
  int32_t Arraysize;
  uint32_t sChannel;  // bit n: channel n + 1
  uint32_t ExpFormat;
  uint32_t SigType;
  uint32_t bErase;
  uint32_t bFinalize;
  uint32_t bFrame;
  uint32_t bAudio;
  int32_t LastFrameTime;
  uint32_t bVideoType;
  uint32_t bVidWid;
  uint32_t bVidHGHT;
  uint32_t bFrate[32];
  uint64_t EstSize;
  uint64_t nEstSize;
  uint64_t eEstSize;
  uint64_t RealSize;
  uint64_t CurSize;
  uint32_t bLocation;
  uint32_t LimitSizeExport;
  int64_t LimitSize;
  char ChTitle[32][256];
  uint32_t GpsTrackMask;
  uint32_t reserved1;
  int32_t GpsTrackFd[3];
  tGPSInfo GpsPos;
  uint8_t AviTextCtx[24];
  tDevInfo DevInfo;
  uint32_t UpdateCount;
  int32_t TzOffset;
  uint32_t IdxPerSecond;
  uint32_t EstExtra;
  uint32_t bReverse;
  uint32_t bMpeg4;
  int32_t DeterrentNo;
  int32_t ChannelCount;
  char LastGprmc[96];
  int8_t FirstDiskLetter;
  uint8_t bSkipFlagged;
  uint8_t bChFilter;
  uint8_t bOverLimit;  // set by the estimate
  uint32_t reserved2;
};

// Result codes of a job (LastExpResult).
enum {
  kExpOk = 0,
  kExpNotReady = 1,    // target not ready, or the copy failed
  kExpNoTmpDir = 2,    // no work folder
  kExpBadSigType = 3,  // the files are still copied
  kExpGenFailed = 4,
  kExpRemoveFailed = 5,
  kExpSignFailed = 7,  // also a public key that could not be exported
};

struct tExpStatus {
  int32_t Stage;
  int32_t Percentage;
  int32_t LastExpResult;
};

// A generator writes the request's files into its TmpDir: 0 or -1.
using tExpGen = int (*)(tExpInfo* info);
// By ExpFormat: RAW, AVI, DRV, DVR. A missing one ends a job with result 4.
extern tExpGen gGenArray[4];

// The job's steps after generation, filled by their owners.
struct tExpSteps {
  int (*EXP_SignDir)(tExpInfo* info, uint32_t sig_type);  // 0 or -1
  int (*SIGN_GetPublicKeyFile)(const char* dir);          // 0 or -1
  int (*EXP_GenPlayer)(tExpInfo* info);                   // DRV and DVR: 0 or -1
  int (*EXP_CopyMain)(tExpInfo* info);                    // 0 or an error
};
tExpSteps* EXP_Steps();
void EXP_ResetSteps();

// Start-up: starts the worker; 0 or the thread error.
int EXP_Create();
// Exit: stops the worker between steps and joins it; 0.
int EXP_Destory();
// 1 while the module runs: generators and the copy stop when it is 0.
int EXP_Running();
// Drops a request the worker has not taken yet; a running job goes on.
int EXP_Cancel();
// Polls once a second until no job is under way; the last result.
int EXP_WaitEnd();
int EXP_GetPercentage();
int EXP_SetStage(int stage, const char* caller);
int EXP_ChangeStage(int stage, int percent, const char* caller);
int EXP_CheckStage(int stage, const char* caller);
int EXP_SetLastResult(int code);
int EXP_SetPercentage(int percent);
// Progress of a long step: CurSize += bytes and, every tenth record when
// the request reports progress, the percentage of EstSize (at most 99).
void EXP_AddProgress(tExpInfo* info, uint64_t bytes);

// Makes the job's work folder: 0 or -1.
int EXP_GetTmpDir(tExpInfo* info);
// Generates the request's files in the caller's thread (the e-mail
// sender's clips); the work folder is the caller's. 0 or -1.
int EXP_GenDirect(tExpInfo* info);

// The estimates of a request (RAW, AVI, DRV, and DVR by its files).
uint64_t EXP_TestEstSize(tExpInfo* info);
uint64_t EXP_TestEstSize_DVR(tExpInfo* info);
// Builds and opens the request's list files: (0 normal list open, else -1)
// + (1 event list open, else 0).
int EXP_TestAviBuildTotalList(tExpInfo* info);
// The next record of a normal list into rec, the run counter reset: 1, or
// -1 at the end or on an error.
struct avi_list;
int EXP_TestReadAviList(int fd, int* run, avi_list* rec);
// Selects the rows of the span on the request's channels; the count.
int EXP_TestSelectEvent(tExpInfo* info);
// The mask without the covert channels below channel_count, unless the
// monitor's user may see them.
uint32_t EXP_VisibleChannels(uint32_t mask, int channel_count);
// The estimate's limit: 0.92 of the free size.
uint64_t EXP_SizeLimit(tExpInfo* info);

// Usable bytes of the request's target, at most 9 GiB.
uint64_t EXP_GetFreeSize(tExpInfo* info);
// Moves eTime back so that the export fits the target; always 0.
int EXP_FitEndTime(tExpInfo* info);
// The estimated size in bytes; also sets the request's estimate fields.
uint64_t EXP_EstSize(tExpInfo* info);
// Copies the request and wakes the worker: 0, -1 for none.
int EXP_Start(tExpInfo* info);
// The stage; *percent gets the percentage when given.
int EXP_GetStage(int* percent);
// 0 success, else a result code (1-7).
int EXP_GetLastResult();
// A job's list file: made from templ ("NORMAL_XXXXXX") in the current
// folder and closed for the job to fill; name is empty when it fails.
void EXP_MakeListFile(char* name, size_t size, const char* templ, int32_t* fd);
