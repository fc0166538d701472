// Whole-file reads and writes of texts and buffers, copies, device nodes,
// the identifier file and the revision text. Paths are board paths.
#pragma once

#include <sys/types.h>

#include <cstdint>

// 0 when at least one byte was written; -1 otherwise (also for an empty text).
int COM_SetFileContent(const char* path, const char* text);
int COM_AppendFileContent(const char* path, const char* text);
// The file's first line into buf (appended to what buf holds); 0, or -1 with
// "unknown" in buf for a missing, empty or unreadable file.
int COM_GetFileContent(const char* path, char* buf, int size);
// 0 when size bytes were read, 1 for any short read (0 bytes included), -1 on failure.
int COM_ReadFile(const char* path, void* buf, int size);
// 0 when all bytes were written, 1 when fewer, -1 on failure.
int COM_SaveDataIntoFile(const char* path, const void* buf, int size);
// Appends src to dst; 1 when anything was copied, -1 otherwise.
int COM_File2FileAppend(const char* dst, const char* src);
int COM_CopyFile(const char* dst, const char* src);
// Moves by copying (works across file systems); 0, or -1.
int COM_RenameFile(const char* old_path, const char* new_path);
// 0 when the path exists or the node was made (through hal), -1 otherwise.
int COM_MakeNode(const char* path, mode_t mode, uint64_t dev);
// Writes text into "<dir>/ID"; 0, or -1.
int COM_SaveID(const char* dir, const char* text);
// Appends the hex digits read from fd to *buf (grown with COM_ReallocAndCopyBuf,
// kept NUL-terminated); the count collected, or -1 for a negative fd.
int COM_ReadHexDataInStrFormat(int fd, char** buf);
const char* COM_GetPwdEnv();
// The revision of "/etc/SVN" into out (at least 32 bytes), or logged when out is null.
void COM_GetSvnRevision(char* out);
