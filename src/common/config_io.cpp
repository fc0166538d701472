/*
 * Thin wrappers through which the configuration store reads, replaces, digests and removes files
 * and runs shell lines, with the work done by shared helpers.
 */
#include "common/config_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/atomic_file.h"
#include "common/debug_print.h"
#include "common/file_util.h"
#include "common/md5.h"
#include "hal/root_path.h"
#include "common/shell_runner.h"

int CFGIO_ReadFile(const char* path, void* buf, size_t len) {
  return COM_ReadFile(path, buf, static_cast<int>(len));
}

int CFGIO_WriteFile(const char* path, const void* buf, size_t len) {
  return COM_AtomicWriteFile(path, buf, len, kCfgFileMode);
}

void CFGIO_FileMD5(const char* path, char out[64]) {
  memset(out, 0, 64);  // unreadable counts as no digest, so the save goes ahead
  COM_MakeFileMD5(out, path);
}

int CFGIO_Remove(const char* path) { return ROOT_Unlink(path) == 0 ? 0 : -1; }

// Passed as an argument to "%s", so a percent sign in the line is not taken as a format.
int CFGIO_Shell(const char* cmdline) { return syscall_inhibitfd("%s", cmdline); }
