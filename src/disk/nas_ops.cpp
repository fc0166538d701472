/*
 * Holds the one table of function pointers through which the NAS code calls other layers; rows
 * fail or do nothing until replaced, and NAS_ResetOps drops replacements all at once.
 */
#include "disk/nas_ops.h"

namespace {

int no_units(const char*, UnitInfo** units, const char*, uint32_t) {
  // Callers such as NAS_Search_All_NAS free the list afterwards, so it must be null here.
  if (units) *units = nullptr;
  return 0;
}
int no_mac(uint64_t*) { return -1; }
int macs_differ(uint64_t, uint64_t) { return -1; }
int no_mount_table(const char*, char*, uint32_t*) { return -1; }
int never_valid(const char*, tMountRecord*) { return -1; }
int cannot_add(const char*, int) { return -1; }
int cannot_remove(const char*) { return -1; }
int nothing_to_stop(int, uint32_t) { return 0; }
int nothing_to_start(int) { return 0; }

constexpr tNASOps kDefaults = {no_units,       no_mac,     macs_differ,     no_mount_table, never_valid,
                               cannot_add,     cannot_remove, nothing_to_stop, nothing_to_start};
tNASOps g_ops = kDefaults;

}  // namespace

tNASOps* NAS_Ops() { return &g_ops; }
void NAS_ResetOps() { g_ops = kDefaults; }
