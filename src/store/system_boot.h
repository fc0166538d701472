// Start-up mounting (internal disks, external disks and NAS shares this unit
// was using) and the store's shutdown.
#pragma once

struct StateDesc;

// has_eth1: the descriptor's second-Ethernet field; non-zero mounts NAS shares.
int system_boot(int has_eth1);
int mount_internal_hd();
int mount_external_hd();
int mount_nas();  // shares mounted
int is_external_storage_supported(const StateDesc* sd);
int release_playback_nodes();
int system_hd_shutdown();  // save_hd_mt's result
// Rewrites "<mount point>/MAIN_DB.db" on every mounted disk from its folder
// tables, then rebuilds the record-file list. 0.
int rebuild_main_db();
