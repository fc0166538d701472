// What a monitor is doing, as the alarm outputs and the audio paths below the
// interface ask it: the menu node open on it, whether it shows live view,
// how its state counts for the deterrent audio, and which states keep event
// clips silent. The interface owns the state routines, so it answers.
#pragma once

struct StateRoutine;

// The open node's kind (1 submenu, 3 list page, 0x10000 value item), or -1
// when the monitor has no menu open.
int UI_MenuNodeType(int mon);
// 1 while the monitor is in live view.
int UI_IsLiveView(int mon);
// kMonAudioLive, kMonAudioBusy or kMonAudioOther (core/alarm_ops.h).
int UI_MonitorAudioClass(int mon);
// 1 for playback, the deterrent sender, intercom and menus.
int UI_ClipBlockingState(const StateRoutine* st);

// Fills the core's rows with the above.
void UI_InstallMonitorClassOps();
