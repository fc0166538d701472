// What the NAS module needs from the layers above it: the LAN discovery
// (net), the mount table and its records (store) and the disk stop and
// start sequences (core), which the store's storage change calls too. The owners fill their rows at install time
// (STORE_InstallOps, CORE_InstallOps, NET_InstallOps); until then the
// least forms answer "nothing found", "not mounted" or "failed".
#pragma once

#include <cstdint>

struct UnitInfo;
struct tMountRecord;

struct tNASOps {
  int (*DM_GetAllUnit)(const char* iface, UnitInfo** units, const char* type, uint32_t network);
  int (*get_mac_u64)(uint64_t* mac);
  int (*compare_mac)(uint64_t source, uint64_t target);
  int (*get_mount_point_by_dev)(const char* device, char* mount_point, uint32_t* mt_flag);
  int (*mount_valid_check)(const char* device, tMountRecord* rec);
  int (*add_dev_to_mt)(const char* device, int unused);
  int (*rm_dev_from_mt)(const char* device);
  int (*DVR_HdStopSequence)(int kind, uint32_t log_value);
  int (*DVR_HdStartSequence)(int kind);
};

tNASOps* NAS_Ops();
void NAS_ResetOps();
