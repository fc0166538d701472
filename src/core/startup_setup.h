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
// Every monitor on cleared with its cursor hidden, the colour bar of the
// call output off, and the main output's flag word and simultaneous word
// for one or two main monitors.
int DVR_StartupMainOutput(StateDesc* sd);
// The test mode's fixed output first (and its menu word), then the main
// output as the configuration asks.
int DVR_StartupApplyMainOutput(StateDesc* sd);
int DVR_StartupFinishTouches(StateDesc* sd);
// The "Motion Detect" option as the start-up rebuilds it: eight schedules.
int DVR_SetMotionScheduleOption();
