// Why a record file write failed, as the record writers report it.
//
// Contract:
// - written < 0: the cause is errno. A short write (0 <= written < wanted)
//   is asked once more for one byte at the same descriptor and the probe's
//   errno is the cause: a regular file comes back short when its disk or its
//   quota ran out. The caller cuts the file back to its last whole frame
//   afterwards, so the probe byte never stays.
// - ENOSPC and EDQUOT come back as -ENOSPC, the disk-full condition, and
//   set the write-test flag so that the next free-space figure proves room
//   with a real write; any other cause comes back as its negative errno, and
//   -EIO when the probe goes through.
// - Logs one line naming what was written.
#pragma once

#include <sys/types.h>

#include <cstddef>

int STORE_WriteFailure(int fd, ssize_t written, size_t wanted, const char* what);
