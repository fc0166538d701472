// The routines of the playback, quick-export prompt, archive, dome,
// factory test and digital deterrent states. Each install sets its states'
// rows of UI_StateRoutineOps(); the interface calls them when it starts.
#pragma once

// Playing (19), paused (17), zoom (18).
void UI_InstallPlaybackStates();
// Retry (20), confirmation (7), event-log export retry (50), event-log
// viewer (2), menu notice (10).
void UI_InstallExportPromptStates();
// Archive selection (45).
void UI_InstallArchiveState();
// Dome control (5).
void UI_InstallDomeState();
// Factory test (24).
void UI_InstallTestState();
// Manual digital deterrent (21).
void UI_InstallDeterrentState();
