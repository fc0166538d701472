// The MOUNT protocol notice (version 1, UMNT) that an NFS export is no
// longer mounted here.
#pragma once

#include <rpc/rpc.h>

// XDR of the directory argument: a string of at most 1024 bytes.
bool_t Dev_XdrDirPath(XDR* xdrs, char** path);
