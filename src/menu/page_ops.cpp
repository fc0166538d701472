/*
 * Holds the menu pages' outside calls in small tables of function pointers, one table per service.
 * Each has a constant with the real routines and a live copy that starts equal to it. A page asks
 * the accessor for the live copy's address and calls through the row, so a row replaced there
 * reaches each later call. The matching reset copies the whole constant back; the tables share no
 * state, so resetting one leaves the others as they are.
 */
#include "menu/page_ops.h"

#include "core/playback.h"
#include "core/rec_sched_ctl.h"
#include "ipcam/rtsp_client.h"
#include "ipcam/rtsp_lookup.h"
#include "disk/dev_discovery.h"
#include "disk/disc_info.h"
#include "disk/disk_mount.h"
#include "export/export_job.h"
#include "net/ntp.h"
#include "serial/keyboard.h"
#include "serial/pos.h"
#include "serial/rs485.h"
#include "net/dial.h"
#include "store/purge.h"

namespace {

// The constant is not handed out; the accessor gives only the g_ copy, so the real routines stay
// available for the reset.
constexpr tMenuDomeOps kDomeOps = {Dome_Setup_tDome_Interface, Dome_Decipher};
tMenuDomeOps g_dome = kDomeOps;

constexpr tMenuRecOps kRecOps = {DVR_RecSchedControl, purge_all_record};
tMenuRecOps g_rec = kRecOps;
// Rows bind by position to tMenuPosOps. Several, POS_CloseFd and POS_CloseDB among them, have the
// same signature, so two swapped rows compile and only show up as the wrong call at run time.
constexpr tMenuPosOps kPosOps = {POS_SetReloadFlag,  POS_CloseFd,        POS_CloseDB,     POS_OpenDB,
                                 POS_OpenFd,         POS_IsDbSearching,  POS_SetDbSearching, POS_IsDbWriting,
                                 POS_SearchDB,       POS_FreeTable,      POS_ShowOSD,     POS_HideOSD,
                                 POS_ConfigState,    POS_Create,         POS_Destroy,     POS_ApplyTermios,
                                 POS_DrawOSD};
tMenuPosOps g_pos = kPosOps;
constexpr tMenuPlayOps kPlayOps = {Playback_IssueCommand};
tMenuPlayOps g_play = kPlayOps;
constexpr tMenuIpcamOps kIpcamOps = {RTSP_GetStatusReport, RTSP_AddCmd, RTSP_ReadCamSettingsCopy,
                                     RTSP_ApplyCamSettingsCopy};
tMenuIpcamOps g_ipcam = kIpcamOps;
constexpr tMenuDialOps kDialOps = {DIAL_Execute, DIAL_GetSMSResult};
tMenuDialOps g_dial = kDialOps;
constexpr tMenuExportOps kExportOps = {EXP_GetFreeSize, EXP_FitEndTime, EXP_EstSize,
                                       EXP_Start,       EXP_GetStage,   EXP_GetLastResult};
tMenuExportOps g_export = kExportOps;
constexpr tMenuDevOps kDevOps = {Dev_RescanScsiBus, Dev_Get, Dev_GetDiscInfo, Dev_GetMPT};
tMenuDevOps g_dev = kDevOps;
constexpr tMenuNtpOps kNtpOps = {NTP_UpdateConfig};
tMenuNtpOps g_ntp = kNtpOps;
constexpr tMenuRs485Ops kRs485Ops = {COM2_set_485_cfg};
tMenuRs485Ops g_rs485 = kRs485Ops;
constexpr tMenuKeyboardOps kKeyboardOps = {Keyboard_SetUnitId};
tMenuKeyboardOps g_keyboard = kKeyboardOps;

}  // namespace

tMenuDomeOps* MENU_DomeOps() { return &g_dome; }
// Assignment changes the rows but not the table's address, so pointers fetched earlier stay valid
// and see the restored routines.
void MENU_ResetDomeOps() { g_dome = kDomeOps; }
tMenuRecOps* MENU_RecOps() { return &g_rec; }
void MENU_ResetRecOps() { g_rec = kRecOps; }
tMenuPosOps* MENU_PosOps() { return &g_pos; }
void MENU_ResetPosOps() { g_pos = kPosOps; }
tMenuPlayOps* MENU_PlayOps() { return &g_play; }
void MENU_ResetPlayOps() { g_play = kPlayOps; }
tMenuIpcamOps* MENU_IpcamOps() { return &g_ipcam; }
void MENU_ResetIpcamOps() { g_ipcam = kIpcamOps; }
tMenuDialOps* MENU_DialOps() { return &g_dial; }
void MENU_ResetDialOps() { g_dial = kDialOps; }
tMenuExportOps* MENU_ExportOps() { return &g_export; }
void MENU_ResetExportOps() { g_export = kExportOps; }
tMenuDevOps* MENU_DevOps() { return &g_dev; }
void MENU_ResetDevOps() { g_dev = kDevOps; }
tMenuNtpOps* MENU_NtpOps() { return &g_ntp; }
void MENU_ResetNtpOps() { g_ntp = kNtpOps; }
tMenuRs485Ops* MENU_Rs485Ops() { return &g_rs485; }
void MENU_ResetRs485Ops() { g_rs485 = kRs485Ops; }
tMenuKeyboardOps* MENU_KeyboardOps() { return &g_keyboard; }
void MENU_ResetKeyboardOps() { g_keyboard = kKeyboardOps; }
