// Least form of the disk I/O error report until it is built: nothing is
// flagged.
#include "core/disk_alarm.h"

int DVR_IOErr(dev_t, int) { return 0; }
