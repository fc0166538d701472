// What the on-screen interface asks of the export module and the web
// server, which sit above it: their owners fill the rows when they start;
// until then each row is a least form that reports nothing under way and
// no device to write to.
#pragma once

#include <cstdint>

struct StateDesc;
struct tExpInfo;  // the export module's request

// Operations of FastBurn_Set_Mode; any other reads the mode.
constexpr int kFbModeGet = 0;
constexpr int kFbModeInc = 1;
constexpr int kFbModeDec = 2;
constexpr int kFbModeSet = 3;
constexpr int kFbModeRedisplay = 4;

struct tUiExportOps {
  // The export job's stage (0 done or idle, 2 collecting, 3 signing,
  // 4 writing, other: preparing); *percent gets its progress when given.
  int (*EXP_GetStage)(int* percent);
  // 0 success, else an export result number 1-7.
  int (*EXP_GetLastResult)();
  // Non-zero while a remote burn estimates its size.
  int (*RMT_GetRemoteBurnState)();
  // Writes the event log to a removable device: 0 done, 1 no device, 2 no
  // space, 4 nothing to export, 7 the signature failed.
  int (*SyslogExport_Set_tExpInfo)(int mon, StateDesc* sd);

  // The quick export's marks: mode 0 none, 1 point A, 2 points A and B;
  // the mode after the operation.
  int (*FastBurn_Set_Mode)(int mon, int op, int value);
  // The state line of the marks; show_msg 1 shows message msg instead.
  int (*FastBurn_OSD_Display_State)(int mon, StateDesc* sd, int show_msg, int msg);
  // A 192-byte playback position, or clear 1 to drop the point.
  int (*FastBurn_Set_TimeA_Info)(const void* pos, int clear);
  int (*FastBurn_Set_TimeB_Info)(const void* pos, int clear);
  int (*FastBurn_Set_Time_Span)(int32_t start, int32_t end);
  // Setting the event: core/pb_ops.h's row.
  // 1 with the event copied into out6, -1 (out6 zeroed) when none is set.
  int (*FastBurn_Get_Event_Info)(int32_t* out6);
  // Builds the request: 0 ready, -1 no device, -2 nothing to export, -3 too
  // large, -4 no free space.
  int (*FastBurn_Set_tExpInfo)(int mon, StateDesc* sd, int archive);
  // The request as a deterrent clip (slot 1-16): 0, -1 when cut to 10 s.
  int (*FastBurn_Set_tExpInfo_VoiceAlram)(StateDesc* sd, int deterrent_no);
  tExpInfo* (*FastBurn_Get_tExpInfo)();
  int (*FastBurn_Clear_tExpInfo)();
  int (*FastBurn_OSD_Display_Export_Info)(tExpInfo* info, int mon, StateDesc* sd);
  // Hands the request to the export worker: 0, -1 for none.
  int (*EXP_Start)(tExpInfo* info);
  // The request's estimated size in bytes.
  uint64_t (*tExpInfo_EstSize)(const tExpInfo* info);
  // The request's two format fields to raw files.
  void (*tExpInfo_SetRawFormat)(tExpInfo* info);
};
tUiExportOps* UI_ExportOps();
void UI_ResetExportOps();
