// The one-key quick export and the event-log export.
//
// The quick export marks point A and point B in playback (or takes the event
// being played), picks an export device by itself, builds one request,
// estimates it and shows a confirmation; the interface's state routines drive
// it through their export rows and start the job with the request. The
// event-log export writes the log as a signed text file onto a removable
// disk.
//
// The module state is one instance without a lock: the command thread's
// state routines write it (one monitor's routine at a time) and the export
// job copies the request before it runs.
#pragma once

#include <cstdint>

#include "disk/dev_info.h"
#include "export/export_job.h"
#include "store/event_search.h"
#include "store/frame_desc.h"

struct StateDesc;

// The event chosen for export: a row of the request's event list. Cleared
// it reads time -1, type -1, channel -1, disk 0xFFFF, pre-alarm 0 and an
// event number of all ones.
using tFastBurnEvent = ent_list_row;

// ---- marks ----
// Operations (ui/export_ops.h names them): 1 increment, 2 decrement, 3 set
// to value, 4 redisplay, any other reads. The mode after the operation, a
// negative one read as 0; 1-4 also redraw the state line.
int FastBurn_Set_Mode(int mon, int op, int value);
// The state line in status slot 2 and status icons 6 and 7; show_msg 1
// shows message msg instead.
int FastBurn_OSD_Display_State(int mon, StateDesc* sd, int show_msg, int msg);
// A playback status taken at a mark; clear 1 drops the point.
int FastBurn_Set_TimeA_Info(const sram_struct* pos, int clear);
int FastBurn_Set_TimeB_Info(const sram_struct* pos, int clear);
int FastBurn_Get_TimeA_Info(sram_struct* out);
int FastBurn_Get_TimeB_Info(sram_struct* out);
// The time words of the two points.
int FastBurn_Set_Time_Span(int32_t start, int32_t end);
int32_t FastBurn_Get_Start_Time();
int32_t FastBurn_Get_End_Time();

// ---- the event ----
// Sets the event, or clears it (null), which also ends the marks when one
// was set. file and line name the caller for the log only.
int FastBurn_Set_Event_Info(int mon, const tFastBurnEvent* ev, const char* file, int line);
// With out: 1 and the event, or -1 and a zeroed row when none is set.
// Without: the event's type (-1 for none).
int FastBurn_Get_Event_Info(tFastBurnEvent* out);
void FastBurn_Show_Event_Info(const tFastBurnEvent* ev);

// ---- devices ----
// 1 exportable, 0 a refused system flash module, -1 not now (a mounted
// disk, a drive without a writable disc). Refreshes an optical drive's disc.
int FastBurn_Dev_Is_Exportable(tDevInfo* dev);
// The index of the chosen device of list (copied to *out when given), or
// -1: an external optical drive, then an external disk, then the last
// internal optical drive, then an internal disk.
int FastBurn_Get_FB_Dev(tDevInfo* list, int count, tDevInfo* out);
// The same for the event log, which never takes an optical drive.
int SyslogExport_Dev_Is_Exportable(tDevInfo* dev);
int SyslogExport_Get_SS_Dev(tDevInfo* list, int count, tDevInfo* out);

// ---- the request ----
enum {
  kFbReady = 0,
  kFbNoDevice = -1,
  kFbSizeZero = -2,
  kFbEventTooLarge = -3,
  kFbNoSpace = -4,
};
// Builds the quick-export request for the marks or the event; archive 1
// exports the whole span keeping the newest part.
int FastBurn_Set_tExpInfo(int mon, StateDesc* sd, int archive);
// The request of a deterrent clip: 0, or -1 when the span was cut to 10 s.
int FastBurn_Set_tExpInfo_VoiceAlram(StateDesc* sd, int deterrent_no);
// A request for the given span on the first device found, printed; 0.
int FastBurn_Test_Set_tExpInfo(StateDesc* sd, int32_t start, int32_t end);
tExpInfo* FastBurn_Get_tExpInfo();
// Removes the request's two list files.
int FastBurn_Clear_tExpInfo();
void FastBurn_Display_tExpInfo(const tExpInfo* info);
// The confirmation box of the request.
int FastBurn_OSD_Display_Export_Info(tExpInfo* info, int mon, StateDesc* sd);

// ---- the event log ----
enum {
  kLogExportOk = 0,
  kLogExportNoDevice = 1,  // also a mount or a file that failed
  kLogExportNoSpace = 2,
  kLogExportNoLog = 4,
  kLogExportSignFailed = 7,
};
int SyslogExport_Set_tExpInfo(int mon, StateDesc* sd);

// The event row is the playback road's six words.
static_assert(sizeof(tFastBurnEvent) == 6 * sizeof(int32_t));
