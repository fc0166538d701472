// The kernel-message rules the recorder hands the watcher at start-up: the
// disk and file-system errors that end in the disk-error handlers.
#pragma once

#include <cstdint>

#include "disk/kmsg.h"

// One rule as the start-up lists it; flag 1 the NFS and sense-data word.
struct tKmsgRule {
  const char* pattern;
  tKMSGPreCheck pre;
  tKMSGHandler handler;
  int flag;
};
// Fills cfg with n rules in order; n, or -1 (logged) when n exceeds the
// watcher's table.
int DVR_FillKmsgRules(tKMSGCfg* cfg, const tKmsgRule* const* rules, int n);

// Fills cfg (daemon on, the brand's rules in order, the rest empty). The
// number of rules, or -1 when they would not fit the watcher's table (the
// start-up then ends with status -1).
int DVR_BuildKmsgRules(tKMSGCfg* cfg, uint32_t brand);
// The two flag words the rules raise: NFS and sense-data rules, the others.
int32_t* DVR_KmsgNfsFlag();
int32_t* DVR_KmsgIoFlag();
