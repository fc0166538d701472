// The web file list: "/WEB/FILELIST", a flat file of 24-byte main_db rows
// (host order, oldest first), and the per-slot copies "/WEB/FILELIST_%02d"
// that each web playback slot reads. Every file holds whole rows only, and
// "/WEB/FILELIST" is always replaced whole (written aside, then renamed), so
// a copy sees one complete snapshot.
#pragma once

#define WEB_FILELIST_PATH "/WEB/FILELIST"
#define WEB_FILELIST_DIR "/WEB"

// Start-up snapshot of the store's list. 0 or -1.
int pb_web_build_list();
// Fresh scan of all disks into "/WEB/FILELIST", leaving out the file being
// recorded. 0, or -1 (no disk: the file stays as it was).
int pb_web_scan_filelist();
// Takes a free slot (*handle), rescans and copies the list to the slot's
// file: the copy's result, or -1.
int pb_web_filelist_init(int* handle);
// The rows of a fresh scan written to path. 0 or -1.
int pb_export_build_list(const char* path);
