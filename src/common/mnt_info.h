// Lookups in the board's "/proc/mounts", mounting a device, and letting go
// of this process's files on the recording disks before they are unmounted.
//
// Contract:
// - "/proc/mounts" is the board's (under the root); names are board paths.
// - get_mnt_info works both ways: a device gives its mount point, a mount
//   point its device, with the type. 0; -1 with "NOT FOUND" and a blank type
//   when no line names it. other holds kMntTextMax bytes, type kMntTypeMax;
//   longer words are cut to fit.
// - mount_device mounts through hal with "noatime" (read-only for iso9660
//   and ntfs); with no type it tries vfat, ext3, ext2, iso9660 and ntfs in
//   turn. 0, or -1.
// - close_ext_fds retires (COM_RetireFd) every descriptor of ours on a path
//   below "/ext_" of the root, also where a mount point is a link to the
//   disk's folder. 0, or -1 when the descriptor folder cannot be listed.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

constexpr size_t kMntTextMax = 256;
constexpr size_t kMntTypeMax = 32;

// Calls fn(line, words) for every line of the board's "/proc/mounts" until
// it returns true. Words are split at blanks, the table's escapes decoded
// ("\040" a blank); lines may be of any length (NFS sources are long). False, with errno set, when the file cannot be
// read. Every reader of the mount table walks it here.
using MntLineFn = std::function<bool(const std::string& line, const std::vector<const char*>& words)>;
bool MNT_ForEachLine(const MntLineFn& fn);

int get_mnt_info(const char* name, char* other, char* type);
// The mount point of a device (mount_point: kMntTextMax bytes); 0, or -1
// also when the name is a mount point rather than a device.
int get_mount_point_of_device(const char* device, char* mount_point);
// Prints the first "/proc/mounts" line that contains text. 0, or -1.
int print_mount_line(const char* text, const char* second);
int mount_device(const char* device, const char* folder, const char* fstype);
int close_ext_fds();
