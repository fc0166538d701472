// NAS shares: mounting, the search for NAS units on the network, their
// sources and the NAS table.
#pragma once

struct UnitInfo;

// 0 mounted, 1 not.
int NAS_Mount(const char* mount_point, const char* source);
int NAS_Search_All_NAS(const char* iface, UnitInfo** units);
int NAS_ALL_MD_IS_Ready(const UnitInfo* unit);
int NAS_Get_MD_Mount_Src(const UnitInfo* unit, int storage, char* source, void* cache);
int NAS_Add_NAS_DB(const UnitInfo* unit, const char* source, const char* mount_point);
int NAS_Del_NAS_DB(const UnitInfo* unit);
int NAS_SaveID(const char* folder, const UnitInfo* unit);
// The NAS table's lock (recursive).
void NAS_Lock();
void NAS_Unlock();
