// The stand-in board's mounts behind hal_mount/hal_umount2/hal_statfs (see
// hal/hal.h for the contract).
#pragma once

#include <sys/statfs.h>

#include <cstdint>

// An "nfs" source "host:/path" mounts the root's folder "/nas/<host><path>"
// (ENOENT when it is missing); "/proc/mounts" shows the source as given.
int SIM_Mount(const char* source, const char* target, const char* fstype, unsigned long flags,
              const void* data);
int SIM_Umount(const char* target, int flags);
// Figures set for a mount point win. A folder disk's mount on the host's
// own file system answers with its partition's size (never more than the
// folder can grow to on the host) less the bytes its folder holds, counted
// once at the mount and kept by a watch (sim/folder_usage.h); a folder that
// is a file system of its own, and every other mount, answer the kernel's.
int SIM_Statfs(const char* path, struct statfs* st);

// True when image disks can be loop-mounted: the process made a mount
// namespace of its own and loop devices work. Probed once.
bool SIM_LoopMountsPermitted();
// Figures statfs reports for a board mount point instead of the backing
// file system (4 KiB blocks); total 0 drops them.
int SIM_SetMountFigures(const char* mount_point, uint64_t total_bytes, uint64_t free_bytes,
                        uint64_t inodes);
