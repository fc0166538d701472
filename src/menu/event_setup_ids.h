// Option indexes of the "Event Setup" page's records, the names its
// callbacks tell them apart by.
#pragma once

#include "ui/opt_index.h"

constexpr int kIdEventSetup = 342;
constexpr int kIdAlertSetup = 358;
constexpr int kIdAlertSet = 359;
constexpr int kIdAlertMode = 360;
constexpr int kIdAlertIp = 361;
constexpr int kIdAlertPort = 362;
constexpr int kIdAliveInterval = 363;
constexpr int kIdPerChannel = 372;
constexpr int kIdEvtChannelSelect = 373;
constexpr int kIdDetectConfig = kOptDetectConfig;  // 377
constexpr int kIdDetectArea = kOptDetectArea;      // 378
constexpr int kIdSensitivity = 379;
constexpr int kIdAreaThreshold = 380;
constexpr int kIdBlockThreshold = 381;
constexpr int kIdMotionDegree = 382;
