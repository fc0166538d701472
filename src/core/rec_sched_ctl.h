// Record schedule control: the one place where the schedule reaches the
// hardware. Modes: 0 store the window then check, 1 clear it then check,
// 2 check, 3 apply from the current events without the check and without
// the board write, 4 apply without the check.
#pragma once

struct rec_sched_entry;

// 0 when applied; -1 when the check found no change or no window.
int DVR_RecSchedControl(rec_sched_entry* window, int mode);

// Upward: the setup pages mark their copy options when the COPY LED goes on
// (brands 254 and 5). Does nothing until the menus install it.
struct tRecSchedCtlOps {
  void (*set_copy_menu_options)();
};
tRecSchedCtlOps* CORE_RecSchedCtlOps();
void CORE_ResetRecSchedCtlOps();
