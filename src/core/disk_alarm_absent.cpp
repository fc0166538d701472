// Least form of the disk alarms until they are built: nothing is flagged
// and nothing mailed.
#include "core/disk_alarm.h"

int DVR_IOErr(dev_t, int) { return 0; }
int mailingAlarmForDiskErr(int) { return 0; }
