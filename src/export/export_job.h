// The export job: the request a builder fills (menu page, quick export,
// remote burn), the size estimate and fit of a request, and the worker's
// stage and last result that callers poll.
#pragma once

#include <cstdint>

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
