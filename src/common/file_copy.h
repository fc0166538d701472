// File copy and move, and the parent folders of a file below a mount point.
//
// Contract:
// - Paths are board paths, resolved at the system call.
// - copy_move_file: mode 0 copies, 1 moves. 0 on success; -1 on failure;
//   -2 when a move copied everything but could not delete the source. An
//   existing target that is the same file (same device and inode) is done
//   already (0, nothing touched). The target must be absolute; its parent
//   folders are created. The target gets the source's permission bits.
//   Mode kCopyNoFollow copies a regular file only, following no link on
//   either side (a link is refused, -1).
// - copy_move_file_progress: the same, adding each written block to
//   *counter and storing counter * 100 / total (when total is not 0 and the
//   figure is at most 100) as the copy progress.
// - make_parent_dir: creates every folder of the file's path below the
//   mount point (mode 0755); existing ones are fine. 0, or -1.
// - remove_parent_dir: removes those folders, deepest first, ignoring
//   errors (a folder that is not empty stays). 0, or -1 for bad arguments.
#pragma once

#include <cstdint>

constexpr int kCopyNoFollow = 2;
int copy_move_file(const char* src, const char* dst, int mode);
int copy_move_file_progress(const char* src, const char* dst, int mode, int unused,
                            uint64_t total, uint64_t* counter);

int make_parent_dir(const char* path, const char* mount_point);
int remove_parent_dir(const char* path, const char* mount_point);
