// What the quick export's files share inside the export module.
#pragma once

struct StateDesc;

// Clears the quick-export request and its event row; the request.
struct tExpInfo;
tExpInfo* FB_ResetRequest();
// A waiting box on the monitor (the scan and estimate notices).
void FB_ShowWait(int mon, StateDesc* sd, int msg);
// Takes every box and text off the monitor.
void FB_ClearText(int mon);
// Scans the devices under the scanning notice and picks one with choose:
// false (logged, screen cleared) when there is none.
struct tDevInfo;
bool FB_PickDevice(int mon, StateDesc* sd, int (*choose)(tDevInfo*, int, tDevInfo*), tDevInfo* out);

// Message-table ids of the quick-export screens.
enum {
  kFbMsgConfirm = 80,
  kFbMsgDevice = 81,
  kFbMsgErase = 82,
  kFbMsgSize = 83,
  kFbMsgRange = 84,
  kFbMsgFrom = 85,
  kFbMsgTo = 86,
  kFbMsgEvent = 87,
  kFbMsgYesNo = 88,
  kFbMsgScanning = 89,
  kFbMsgEstimating = 90,
  kFbMsgTimeA = 96,
  kFbMsgTimeB = 97,
  kFbMsgOff = 109,
  kFbMsgTrimmed = 110,
};
