// Adding storages to the mount table and removing them while the unit runs.
#pragma once

struct UnitInfo;

// Local partitions are nine-character names ("/dev/sdb1"); NFS sources
// "host:/path". The new row count, or -1 (also when the mount failed; the
// table is refreshed either way). unused has no effect.
int add_dev_to_mt(const char* device, int unused = 0);
// The new row count, or -1 when the device cannot be unmounted.
int rm_dev_from_mt(const char* device);
// unit->name holds the NFS source. 0 added; -1 lookup failed; -2 in use by
// another unit; -3 not mounted after a failed check; -4 not mounted.
int add_nas_to_mt(const UnitInfo* unit);
