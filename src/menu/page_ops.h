// The calls the menu pages make that end the program or move a camera: one
// row each, the real routine by default; tests put a recorder in the row.
#pragma once

#include <cstdint>

#include "serial/dome.h"

struct UnitInfo;

struct rec_sched_entry;
struct RTSP_ClientContext;
struct tRtspCamSettingsCopy;
struct tExpInfo;
struct tDevInfo;
struct tPosSearchCond;
struct tNtpSettings;

struct tMenuDomeOps {
  int (*Dome_Setup_tDome_Interface)(tDome_Interface* rec, uint32_t source, uint32_t cam, uint32_t func,
                                    const tDomeParam* param, uint32_t path, uint32_t flags, uint32_t line);
  int (*Dome_Decipher)(tDome_Interface* rec);
};
tMenuDomeOps* MENU_DomeOps();
void MENU_ResetDomeOps();

// The record schedule's windows as the core takes them, and the purge of
// every recording.
struct tMenuRecOps {
  int (*DVR_RecSchedControl)(rec_sched_entry* window, int mode);
  int (*purge_all_record)();
};
tMenuRecOps* MENU_RecOps();
void MENU_ResetRecOps();

// The POS capture, closed while the disks are purged, and its database as
// the text query searches it; tests script the database.
struct tMenuPosOps {
  int (*POS_SetReloadFlag)(int value);
  int (*POS_CloseFd)();
  int (*POS_CloseDB)();
  int (*POS_OpenDB)(int use_current, const char* mount_point);
  int (*POS_OpenFd)();
  int (*POS_IsDbSearching)();
  void (*POS_SetDbSearching)(int on);
  int (*POS_IsDbWriting)();
  int (*POS_SearchDB)(char*** table, int* rows, int* cols, const tPosSearchCond* cond, int count);
  void (*POS_FreeTable)(char** table);
  void (*POS_ShowOSD)();
  void (*POS_HideOSD)();
  int (*POS_ConfigState)(int on, uint8_t* pos_cfg);
  int (*POS_Create)();
  int (*POS_Destroy)();
  int (*POS_ApplyTermios)(uint8_t* pos_cfg);
  int (*POS_DrawOSD)(int mon, int ch, const char* text, int clear);
};
tMenuPosOps* MENU_PosOps();
void MENU_ResetPosOps();

// The playback thread's commands as the search pages and their preview
// issue them; tests script what the thread answers.
struct tMenuPlayOps {
  int (*Playback_IssueCommand)(const char* caller, int cmd, int timeout_ms, int value, const int* event,
                               int mon);
};
tMenuPlayOps* MENU_PlayOps();
void MENU_ResetPlayOps();

// The IP-camera client as the menus use it: a channel's receive rate
// (bytes per second) for the record-time estimates, its start and stop
// commands and the camera's own settings, which a page reads into a copy of
// its own; tests put a fixture camera here.
struct tMenuIpcamOps {
  float (*RTSP_GetStatusReport)(RTSP_ClientContext* client, char* area);
  int (*RTSP_AddCmd)(int cmd, RTSP_ClientContext* client);
  int (*RTSP_ReadCamSettingsCopy)(RTSP_ClientContext* client, tRtspCamSettingsCopy* out);
  int (*RTSP_ApplyCamSettingsCopy)(RTSP_ClientContext* client, const tRtspCamSettingsCopy* copy, uint32_t changed);
};
tMenuIpcamOps* MENU_IpcamOps();
void MENU_ResetIpcamOps();
// The dial-up module's test message, as the SMS page asks for it and polls
// its result; tests script the modem's answer.
struct tMenuDialOps {
  int (*DIAL_Execute)(int code, void (*callback)(UnitInfo* link));
  int (*DIAL_GetSMSResult)();
};
tMenuDialOps* MENU_DialOps();
void MENU_ResetDialOps();
// The export job as the "Video Export" page drives it; tests run a
// scripted job.
struct tMenuExportOps {
  uint64_t (*EXP_GetFreeSize)(tExpInfo* info);
  int (*EXP_FitEndTime)(tExpInfo* info);
  uint64_t (*EXP_EstSize)(tExpInfo* info);
  int (*EXP_Start)(tExpInfo* info);
  int (*EXP_GetStage)(int* percent);
  int (*EXP_GetLastResult)();
};
tMenuExportOps* MENU_ExportOps();
void MENU_ResetExportOps();

// The storage devices the export page offers; tests report their own.
struct tMenuDevOps {
  int (*Dev_RescanScsiBus)();
  int (*Dev_Get)(tDevInfo* dev);  // fills at most 32; the count it saw
  int (*Dev_GetDiscInfo)(tDevInfo* dev);
  int (*Dev_GetMPT)(const char* dev, char* mpt);
};
tMenuDevOps* MENU_DevOps();
void MENU_ResetDevOps();

// The NTP client as the date and time page hands it its settings; tests
// script the result of a synchronisation.
struct tMenuNtpOps {
  int (*NTP_UpdateConfig)(int zone, tNtpSettings* settings);
};
tMenuNtpOps* MENU_NtpOps();
void MENU_ResetNtpOps();

// The RS-485 line and the control keyboard's unit id as the RS485 page
// sets them; tests note what is handed over.
struct tMenuRs485Ops {
  int (*COM2_set_485_cfg)(uint8_t* rs485, uint8_t* unit);
};
tMenuRs485Ops* MENU_Rs485Ops();
void MENU_ResetRs485Ops();
struct tMenuKeyboardOps {
  int (*Keyboard_SetUnitId)(int unit);
};
tMenuKeyboardOps* MENU_KeyboardOps();
void MENU_ResetKeyboardOps();
