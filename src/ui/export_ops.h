// What the on-screen interface asks of the export module and the web
// server, which sit above it: their owners fill the rows when they start;
// until then each row is a least form that reports nothing under way and
// no device to write to.
#pragma once

struct StateDesc;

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
  // Refreshes the quick-export marks of a monitor back in playback.
  int (*FastBurn_Set_Mode)(int mon, int mode, int arg);
};
tUiExportOps* UI_ExportOps();
void UI_ResetExportOps();
