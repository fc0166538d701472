// The check of a disk's INDEX folders against the index files present, run
// once per disk before its list is loaded, and the rebuild of a corrupt
// LOCAL_DB.db from the folder's index files.
#pragma once

#include <cstdint>

// Checks every folder of "<mount_point>/INDEX": -5 when a folder reports a
// device error (the scan stops there), otherwise the last folder's result;
// -1 or -5 when the INDEX folder cannot be examined or listed.
int list_check_disk(const char* mount_point);
// One INDEX folder ("/ext_NNN/INDEX/DIRnnnnnnnn"). 0, -1, or -5.
int list_check_local_db(const char* dir);
// 1 with *mask when an event of the disk covers the normal file; 0 when none
// does; -1 when PRE_INDEX cannot be examined or listed; -5 on a device error.
int list_find_event_mask(const char* dir, int unused, uint64_t file_no, uint32_t* mask);
// Rewrites the folder's LOCAL_DB.db from its index files, keeping each
// rewritten entry's lock bit. Returns the entries written.
int list_rebuild_local_db(const char* dir);

// Size limit of an index file the check takes up.
constexpr int64_t kIndexFileMaxBytes = 20971520;
