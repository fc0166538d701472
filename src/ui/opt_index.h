// The menu records the interface addresses by index, one name each: the
// records are built elsewhere, so the index is the contract between them.
#pragma once

constexpr int kOptInputUserName = 3;
constexpr int kOptMainMenu = 4;
constexpr int kOptUpgradeLocal = 15;  // "Software Upgrade Via Local Device"
constexpr int kOptLanguage = 18;
constexpr int kOptAuthority = 54;
constexpr int kOptVgaResolution = 193;
constexpr int kOptCameraSetup = 199;
constexpr int kOptCamTitle = 205;
constexpr int kOptCopyCam = 215;
constexpr int kOptIpCamTitle = 218;
constexpr int kOptDeviceSetup = 231;
constexpr int kOptActivated = 243;
constexpr int kOptStatus = 244;
constexpr int kOptCopyIpCam = 251;
constexpr int kOptPrivacyMask = 254;
constexpr int kOptColumnPick = 281;
constexpr int kOptRecColumns = 282;
constexpr int kOptDetectConfig = 377;
constexpr int kOptDetectArea = 378;
constexpr int kOptInternalDisks = 407;
constexpr int kOptLoadDefault = 412;  // "Load Factory Default"
constexpr int kOptSelectEvents = 427;
constexpr int kOptReboot = 470;
constexpr int kOptSearchFrom = 476;
constexpr int kOptSearchEnd = 477;
constexpr int kOptCalendarSelect = 478;
constexpr int kOptCalendar = 480;
constexpr int kOptSearchArea = 485;
constexpr int kOptDataProtection = 534;
constexpr int kOptCopyEvent = 552;
