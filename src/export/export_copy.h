// Copying an export's work folder onto its target: a disk mounted for the
// copy, an optical disc through the burner, or the flash for a voice-alarm
// clip; and the small tree walkers the copy and the player bundle use.
#pragma once

#include <cstdint>

#include "export/export_job.h"

// Copies or burns the request's TmpDir to its device (the player bundle to
// the target's root for DRV and DVR): 0, or -1.
int EXP_CopyMain(tExpInfo* info);
// Copies the entries of from into to (subfolders when recursive); the
// number of failures, 1 when from does not open. info (may be null) gets
// the progress.
int EXP_CopyDir(int recursive, const char* from, const char* to, tExpInfo* info);
// Copies a file; a folder target keeps the file's name. 0 or 1.
int EXP_CopyFile(const char* from, const char* to, tExpInfo* info);
// Sum of the regular files' sizes; 0 when dir does not open.
uint64_t EXP_CalTotalSize(int recursive, const char* dir);
// The first file of dir whose extension is ext (no case) into out (256
// bytes): 0, or -1.
int EXP_GetFirstFileExt(const char* ext, const char* dir, char* out);
// Turns every "/" of text into "\"; the count.
int EXP_PathToDos(char* text);

// The copy's block and the retry of a short write.
constexpr int kExpCopyBlock = 131072;
