// Routines of neighbouring modules that the mount table calls and that have
// no owner in the tree yet. Each has a weak definition in mount_standin.cpp
// that the owner's definition replaces.
#pragma once

#include "core/disk_seq.h"
#include "store/record_node.h"
#include "store/record_writer.h"

struct UnitInfo;

// RAID controller: the RAID level of a disk's volume, -1 in none.
int JMB393_GetDiskRaidLevel(const char* device);

// NAS shares: mount (0 mounted, 1 not), search, sources and the NAS table.
int NAS_Mount(const char* mount_point, const char* source);
int NAS_Search_All_NAS(const char* iface, UnitInfo** units);
int NAS_ALL_MD_IS_Ready(const UnitInfo* unit);
int NAS_Get_MD_Mount_Src(const UnitInfo* unit, int storage, char* source, void* cache);
int NAS_Add_NAS_DB(const UnitInfo* unit, const char* source, const char* mount_point);
int NAS_Del_NAS_DB(const UnitInfo* unit);
int NAS_SaveID(const char* folder, const UnitInfo* unit);
void NAS_Lock();
void NAS_Unlock();
