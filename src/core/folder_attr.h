// Data protection of a recording folder: every file of its folder database
// and its node in the record-file list are marked read-only or writable.
#pragma once

struct main_db;

// 0 done; -1 when the folder database could not be opened safely, is
// shorter than its 256 entries or could not be mapped (nothing changed).
int DVR_UpdateFolderAttr(int read_only, const main_db* folder);
