// Disk discovery (the descriptor's device list), disk names from a list row,
// swap on the internal disks, and the disk health marks: possibly-damaged
// disks (bit m for mount number m) and the on-disk "fsckfail.log".
#pragma once

#include <cstdint>

#include "common/state/state_desc.h"

int system_hd_list(dev_list_entry* rows, int* count);
int get_hd_data_partition(const dev_list_entry* row, char* name);
int get_hd_swap_partition(const dev_list_entry* row, char* name);
int get_hd_device_name(const dev_list_entry* row, char* name);
int find_disk_port_by_devname(const char* device);
int swap_on_hd();
int swap_off_hd();

int set_potential_damaged_disk(const char* name, int err);  // 1 marked, 0
int clear_potential_damaged_disk(const char* name);         // 0, -1 no row
int is_potential_damaged_disk(const char* name);            // 1, 0
void clear_all_potential_damaged_disks();
uint32_t get_potential_damaged_mask();

int mark_fsck_fail(const char* device);
int check_fsck_fail_log(const char* mount_point, const char* device);
int check_corrupted_file(const char* path);

// A SCSI disk node ("/dev/sdc") asked through its generic node: -1 without
// one, 0 ready, 1 not ready. model (25+ bytes) is the INQUIRY model, empty
// when INQUIRY failed; host_type (may be null) the bus, kHostType*.
int MT_ScsiQuery(const char* node, char* model, int* host_type);
// The unit's own flash module, by its SCSI model text.
bool MT_IsFlashModule(const char* model, const char* flash_text);
// The event-log fallback of check_fsck_fail_log: 1 when the newest entry
// about the disk records a failed scan.
int MT_FsckFailInLog(const char* device);
