// Burning an export's work folder to an optical disc (and erasing the disc
// first when asked).
#pragma once

#include "export/export_job.h"

// Burns the request's TmpDir to its disc target: 0 burnt; 1 failed, or
// the erase-only case (sTime and eTime both 0) after erasing.
int EXP_BurnDir(tExpInfo* info);
