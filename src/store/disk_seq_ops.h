// The core's bracket around a change of the recording storage, as the store
// calls it when a NAS share comes or goes: the core stops every disk user
// before and starts them again after. The core sits above the store and
// installs its routines (CORE_InstallOps); until then the least forms in
// disk_seq_ops.cpp answer.
#pragma once

#include <cstdint>

struct tStoreDiskSeqOps {
  // Kinds as the core documents them (0 add, closed by start 2).
  int (*DVR_HdStopSequence)(int kind, uint32_t log_value);
  int (*DVR_HdStartSequence)(int kind);
};

tStoreDiskSeqOps* STORE_DiskSeqOps();
void STORE_ResetDiskSeqOps();
