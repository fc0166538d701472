// Whole-file replacement: the new content goes to a temporary file in the
// folder of the real target (behind any symbolic link, which stays), is
// synced, renamed over the target, and the folder is synced. A power cut
// leaves either the old or the new file whole; a failure leaves the old
// bytes and returns -1 with errno set.
#pragma once

#include <sys/types.h>

#include <cstddef>

// path is a board path (resolved against the root).
int COM_AtomicWriteFile(const char* path, const void* buf, size_t len, mode_t mode);
// The same on an already resolved host path.
int COM_AtomicWriteHostFile(const char* host_path, const void* buf, size_t len, mode_t mode);

// Removes the temporary files a replacement in the board folder dir left
// when the process died before its rename (they are never the real file,
// and a small flash fills with them). Only for a folder no replacement is
// writing into: at start-up. The count removed, or -1 when dir cannot be read.
int COM_RemoveAtomicLeftovers(const char* dir);
