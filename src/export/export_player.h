// The player bundle of DRV and DVR exports: the player program and its
// parts in a folder of their own, copied to the target's root, with an
// autorun.inf that opens the first clip.
#pragma once

#include "export/export_job.h"

// Bundle sources on the unit.
constexpr const char* kPlayerSrcDir = "/var/www/cgi-video";
constexpr const char* kPlayerZip = "/var/www/cgi-video/RADAdozod.zip";

// Makes PlayerTmpDir (from its template) with the bundle and autorun.inf:
// 0, or -1 when the folder cannot be made.
int EXP_GenPlayer(tExpInfo* info);
