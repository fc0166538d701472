// Shared between the window and slot halves of the schedule module.
#pragma once

#include <mutex>

#include "store/rec_sched.h"

std::mutex& rec_sched_applied_mutex();
// The last window applied; only with the applied mutex held.
rec_sched_entry& rec_sched_applied_copy();
// Frees every window and forgets the applied one (takes both mutexes).
void rec_sched_reset_windows();
