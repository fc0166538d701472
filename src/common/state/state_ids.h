// The ids of a monitor's states (StateRoutine::sfidx). The interface owns
// the records and their routines; the layers below it test a monitor's
// state by these ids, never by naming a record.
#pragma once

#include <cstdint>

// Zero is a real id, so it cannot stand for "no state"; that is a null StateRoutine pointer, to be
// tested before sfidx is read.
constexpr int32_t kStateAnyKeyReturnIdx = 0;
constexpr int32_t kStateRemoteBurnNoticeIdx = 1;
constexpr int32_t kStateBootLogIdx = 2;
constexpr int32_t kStateCallIdx = 3;
constexpr int32_t kStateChgdatatimeIdx = 4;
constexpr int32_t kStateDomeIdx = 5;
constexpr int32_t kStateEnterEscReturnIdx = 6;
constexpr int32_t kStateFastburnEnterEscIdx = 7;
// The event thread may switch a monitor out of this state while the command thread runs its
// routine, so two loads of cur_state can give different states; load once and test that pointer.
constexpr int32_t kStateFreezeIdx = 8;
constexpr int32_t kStateIntercomIdx = 9;
constexpr int32_t kStateMenuNoticeIdx = 10;
constexpr int32_t kStateListMenuItemIdx = 11;
constexpr int32_t kStateListMenuIdx = 12;
constexpr int32_t kStateLiveIdx = 13;
constexpr int32_t kStateConfirmOverwriteIdx = 14;
constexpr int32_t kStateMenuIdx = 15;
constexpr int32_t kStatePasswdVerifyIdx = 16;
constexpr int32_t kStatePbPauseIdx = 17;
constexpr int32_t kStatePbZoomIdx = 18;
constexpr int32_t kStatePlaybackIdx = 19;
constexpr int32_t kStateRetryEnterEscIdx = 20;
constexpr int32_t kStateSendDigitalDeterrentIdx = 21;
constexpr int32_t kStateSeqIdx = 22;
constexpr int32_t kStateEnterListPageIdx = 23;
constexpr int32_t kStateTestIdx = 24;
constexpr int32_t kStateValueChangeIdx = 25;
constexpr int32_t kStateVirtKbIdx = 26;
constexpr int32_t kStateZoomInIdx = 27;
constexpr int32_t kStateConfirmConfigChangeIdx = 28;
constexpr int32_t kStateConfirmLoadDefaultIdx = 29;
constexpr int32_t kStateDbConfirmAIdx = 30;
constexpr int32_t kStateColorBarIdx = 31;
constexpr int32_t kStateScrCenterIdx = 32;
// Confirmation ids are not one block: 33 to 36 adjoin, but others are 14, 28, 29, 39 and 46, so a
// range test misses some.
constexpr int32_t kStateConfirmRecModeIdx = 33;
constexpr int32_t kStateConfirmRecPurgeIdx = 34;
constexpr int32_t kStateConfirmQoRecordIdx = 35;
constexpr int32_t kStateConfirmRecOverwriteIdx = 36;
constexpr int32_t kStatePreviewIdx = 37;
constexpr int32_t kStateSetMonSeqIdx = 38;
constexpr int32_t kStateConfirmIpCamSupportIdx = 39;
constexpr int32_t kStatePasswdIdx = 40;
constexpr int32_t kStateFrontPanelTestIdx = 41;
constexpr int32_t kStateSetMotionAreaIdx = 42;
constexpr int32_t kStatePrivacyMaskAreaIdx = 43;
constexpr int32_t kStateAudioBoxTestIdx = 44;
constexpr int32_t kStateArchiveSelectionIdx = 45;
constexpr int32_t kStateConfirmUserInterfaceIdx = 46;
constexpr int32_t kStateSearchAreaIdx = 47;
// Not reachable by offset from kStateDbConfirmAIdx: 30 + 1 is kStateColorBarIdx.
constexpr int32_t kStateDbConfirmBIdx = 48;
constexpr int32_t kStateDbConfirmCIdx = 49;
constexpr int32_t kStateExportBootLogRetryIdx = 50;
constexpr int32_t kStateEscReturnIdx = 51;
// One past the highest id; ids run from 0 to 51 without gaps, so a new one takes 52 and this
// becomes 53.
constexpr int32_t kStateCount = 52;
