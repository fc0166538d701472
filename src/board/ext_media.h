// Removable disks and optical discs mounted under "/upgrade" for the
// package, boot-logo and configuration searches, and the shell line of the
// upgrade steps.
//
// Contract:
// - MountExtDevice reads the board's "/proc/partitions": every "sd" name of
//   3 characters or more that is a whole disk (ends in a letter) or its
//   partition 0 or 1 is mounted on "/upgrade/<name>" with whatever file
//   system fits (mount_device); other partitions are discarded. Then the
//   optical drives "scd0" to "scd8" on "/upgrade/scdN" as iso9660. At most
//   32; the table keeps them in mount order. Returns how many were mounted.
// - UmountExtDevice(count) unmounts the first count entries. 0.
// - UmountUpgradeFolders unmounts whatever is mounted under "/upgrade"
//   (names not starting with "."), last listed first. 0.
// - upgrade_system formats like printf, but every %s goes in quoted for the
//   shell (names come from media), and runs the line through the shell
//   runner and its policy. A line of 256 bytes or more is refused (-1),
//   never cut. The exit status, or -1.
#pragma once

constexpr int kExtMediaMax = 32;
struct tExtMedia {
  char dev[8];   // "sda1", "scd0"
  char mnt[32];  // "/upgrade/sda1"
};
static_assert(sizeof(tExtMedia) == 40);
constexpr int kUpgradeCmdMax = 256;

int MountExtDevice();
int UmountExtDevice(int count);
int UmountUpgradeFolders();
int upgrade_system(const char* fmt, ...);
// Entry n of the table of the last MountExtDevice; null outside it.
const tExtMedia* UPG_Media(int n);
