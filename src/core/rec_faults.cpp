/*
 * Holds the resettable table through which the record road calls its disk error routine.
 */
#include "core/rec_faults.h"

#include "core/disk_alarm.h"
#include "core/prog_exit.h"

namespace {

constexpr tRecFaultOps kFaultOps = {DVR_IOErr};
tRecFaultOps g_ops = kFaultOps;

}  // namespace

tRecFaultOps* REC_FaultOps() { return &g_ops; }
void REC_ResetFaultOps() { g_ops = kFaultOps; }
