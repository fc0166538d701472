// Repairing a recorder disk's file system with e2fsck, and the time a
// repair is expected to take (for the start-up's and the database page's
// progress display).
#pragma once

// Seconds: 10.8 s per whole GiB of the disk, at least 10800; 0 when the
// disk cannot be opened or sized.
int estimate_repair_time(const char* dev);
// A preen pass ("e2fsck -pv", with f when force), then yes-to-all passes
// while errors are left: without repeat until a pass leaves none
// uncorrected (bit 4 clear), with repeat until a pass changes nothing
// (none of 1, 2, 4). At most 10 passes in all; bit 8 or 32, or
// stop_repair_hd, ends it with 32. The swap partition is on meanwhile.
// Returns the last status; 8 for a null device.
int repair_hd(const char* dev, int force, int repeat);
// Ends a running repair: its checker is killed by pid, never by name (a
// name would hit every e2fsck of the host). 0 when one was running, else -1.
int stop_repair_hd();
// The pid of the e2fsck a repair runs now, else 0.
int repair_hd_checker_pid();
