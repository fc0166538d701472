// The mount-table lookups and unmounting live with the rest of mounting.
#pragma once

#include "disk/disk_mount.h"
