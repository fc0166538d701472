// The store folders of a disk as real folders: a disk from another unit (or
// a crafted one) may carry INDEX, IMAGE, PRE_INDEX, PRE_IMAGE or one of
// their DIR folders as a link or a file. Such an entry is renamed aside,
// never followed, and a real folder takes its place, so the disk records
// again instead of failing every open.
#pragma once

// Sets aside every store folder of the disk at mount_point (a board path,
// "/ext_000") that is not a real folder. Returns how many were set aside,
// each logged once; -1 when the disk cannot be examined.
int STORE_SetAsideStoreLinks(const char* mount_point);
