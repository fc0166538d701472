// The core's answers to disk trouble: the kernel's I/O error report and the
// disk alarm mail.
#pragma once

#include <sys/types.h>

// A disk I/O error on dev under the given rule: raises the disk-event flag,
// drives the error output and mails the alarm.
int DVR_IOErr(dev_t dev, int rule);
// Mails a disk alarm when e-mail notice is on; kind 2 no space, 16 disk error.
int mailingAlarmForDiskErr(int kind);
