// Burning an export's work folder to an optical disc (and erasing the disc
// first when asked): the graft-point list, the burning command for the
// disc in the drive, and the runner that publishes the burn's progress.
#pragma once

#include <string>

#include "export/export_job.h"

// Written by the burning programs: three native u32, the percentage first.
constexpr const char* kBurnFracFile = "/var/burn_frac";
// Left free on a disc that stays open for another session.
constexpr uint64_t kBurnMultiReserve = 28ull << 20;

// Burns the request's TmpDir to its disc target: 0 burnt; 1 failed, or
// the erase-only case (sTime and eTime both 0) after erasing.
int EXP_BurnDir(tExpInfo* info);
// Makes the graft-point list of TmpDir (under fake_dir) and, for DRV and
// DVR, of the player folder (under "/") into a new file under "/var"
// whose name goes to list (64 bytes). The number of entries that could not
// be listed (0: ready); -1 when no list file could be made.
int EXP_GenPathList(tExpInfo* info, const char* fake_dir, char* list);
// Writes "disc folder=file" lines of dir's files into fd, subfolders under
// prefix + name + "/"; the number of entries that could not be listed.
int EXP_WritePathList(const char* dir, const char* prefix, int fd);
// The burning command for the request's disc (empty when the disc and the
// request have none): list is the graft-point list, label the volume id,
// need_close set when the disc must be closed.
std::string EXP_BurnCommand(const tExpInfo* info, const char* list, const char* label, int need_close);
// Runs a burning command ("A", "A | B" or "A && B") while the progress
// thread publishes "/var/burn_frac": 0, the failing exit status, or -1.
int EXP_BurnProcess(const char* cmd);
