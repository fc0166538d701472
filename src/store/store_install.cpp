/*
 * Fills function-pointer rows in the configuration, NAS, RAID and mount tables, so code that holds
 * only those tables can call into the store.
 */
#include "store/store_install.h"

#include "common/config_ops.h"
#include "disk/nas_ops.h"
#include "disk/raid.h"
#include "hal/hal.h"
#include "store/disk_discovery.h"
#include "store/mount_table.h"
#include "store/storage_change.h"
#include "store/store_fs.h"
#include "store/purge.h"

void STORE_InstallOps() {
  CFG_StoreOps()->set_purge_stop_file_no = set_purge_stop_file_no;
  tNASOps* nas = NAS_Ops();
  nas->get_mac_u64 = get_mac_u64;
  nas->compare_mac = compare_mac;
  nas->get_mount_point_by_dev = get_mount_point_by_dev;
  nas->mount_valid_check = mount_valid_check;
  nas->add_dev_to_mt = add_dev_to_mt;
  nas->rm_dev_from_mt = rm_dev_from_mt;
  RAID_Ops()->system_hd_list = system_hd_list;
  // Closes what playback keeps open; a descriptor left open on a disk would make its unmount fail
  // as busy.
  HAL_MountOps()->release_kept = STORE_ReleaseKeptFolders;
}
