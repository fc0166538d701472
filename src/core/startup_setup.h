// The start-up's set-up steps between the configuration and the modules:
// monitor layouts, record limits and paths, the call-monitor channel, and
// the last touches once the modules run. Each is a row of the module table.
#pragma once

struct StateDesc;

// Whether the configuration file was missing before the load (the record
// settings then get their defaults and are saved).
void DVR_NoteConfigMissing(bool missing);

int DVR_StartupLayouts(StateDesc* sd);
int DVR_StartupRecordLimits(StateDesc* sd);
int DVR_StartupCallMonitor(StateDesc* sd);
int DVR_StartupFinishTouches(StateDesc* sd);
// The "Motion Detect" option as the start-up rebuilds it: eight schedules.
int DVR_SetMotionScheduleOption();
