// Folders and links: creation of missing parents, removal of trees and of
// link targets, symbolic links and the persistent-copy idiom for flash files.
// Paths are board paths.
#pragma once

#include <sys/types.h>

// With force set, or when the target exists, an existing link path is replaced.
int COM_CreateSymbolLink(int force, const char* target, const char* link);
// Keeps file in flash as copy and makes file a link to it.
int COM_LinkFileToCopy(const char* copy, const char* file);
// Removes the file a link names (the link stays), or the path itself. A
// link naming anything outside its own folder (an absolute path elsewhere,
// "..", a folder link on the way) removes nothing: -1.
int COM_RemoveRealFile(const char* path);
// Empties and removes a folder; links inside it are unlinked, never followed.
// Returns the number of entries whose removal failed; -1 for a path too long.
int COM_RemoveFileInDir(int recursive, const char* dir);
// 0 also when the folder exists; -1 on failure or a path of 256 bytes or more.
int COM_Mkdir(const char* path, mode_t mode);
