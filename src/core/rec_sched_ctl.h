// Record schedule control: the one place where the schedule reaches the
// hardware. Modes: 0 store the window then check, 1 clear it then check,
// 2 check, 3 apply from the current events without the check and without
// the board write, 4 apply without the check.
#pragma once

struct rec_sched_entry;

// 0 when applied; -1 when the check found no change or no window.
int DVR_RecSchedControl(rec_sched_entry* window, int mode);
