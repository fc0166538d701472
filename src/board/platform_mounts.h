// The recording volumes the platform mounted on the "/ext_" folders.
#pragma once

// Unmounts whatever is mounted on each "/ext_*" folder of the root, going
// on past a failure; 0, or -1 when an unmount failed.
int platform_umount_ext_all();
