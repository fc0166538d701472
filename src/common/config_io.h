// File, digest and shell helpers of the configuration store, on the shared
// file utilities and command runner. They keep the store's own rules in one
// place: every file it writes is replaced
// whole (temporary file, fsync, rename) and created 0600, since the block,
// the custom section and the auth codes carry passwords in clear text.
#pragma once

#include <cstddef>

constexpr unsigned kCfgFileMode = 0600;

// Reads up to len bytes of a board file: 0 complete, 1 short, -1 cannot open.
int CFGIO_ReadFile(const char* path, void* buf, size_t len);
// Whole-file replacement, mode 0600: 0, or -1 with the old file kept.
int CFGIO_WriteFile(const char* path, const void* buf, size_t len);
// 32 hex digits of the file's MD5 into out (64 bytes, zero-filled); an empty
// text when the file cannot be read.
void CFGIO_FileMD5(const char* path, char out[64]);
// Removes a board file: 0 when it existed, -1 when not.
int CFGIO_Remove(const char* path);
// A shell line through the runner policy; returns the exit code (-1 when it
// could not run).
int CFGIO_Shell(const char* cmdline);
