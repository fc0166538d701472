// Least form of schedule control until it is built: nothing is reprogrammed.
#include "core/rec_sched_ctl.h"

int DVR_RecSchedControl(rec_sched_entry*, int mode) { return mode >= 3 ? 0 : -1; }
