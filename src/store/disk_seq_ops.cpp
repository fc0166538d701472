#include "store/disk_seq_ops.h"

namespace {

// Without the core no one uses the disks: nothing to stop or start.
int stop_absent(int, uint32_t) { return 0; }
int start_absent(int) { return 0; }

constexpr tStoreDiskSeqOps kDiskSeqOps = {stop_absent, start_absent};
tStoreDiskSeqOps g_ops = kDiskSeqOps;

}  // namespace

tStoreDiskSeqOps* STORE_DiskSeqOps() { return &g_ops; }
void STORE_ResetDiskSeqOps() { g_ops = kDiskSeqOps; }
