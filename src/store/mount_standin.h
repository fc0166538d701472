// Routines of neighbouring modules that the mount table calls, declared here
// until their own headers exist. Each has a weak definition in
// mount_standin.cpp that the owner's definition replaces.
#pragma once

#include <cstdint>

struct file_db_node;
struct UnitInfo;

// Disk sizes and mount lookups.
int get_partition_block_size(const char* partition_name, uint64_t* size);  // 0, -1
int get_mount_point_of_device(const char* device, char* mount_point);     // 0, -1

// SCSI access of a disk node ("/dev/sdc").
int sd_to_sg(const char* sd, char* sg);                        // 0, -1
int scsi_inq(const char* sg, char* model, int* host_type);     // 0, -1; host 0 ATA, 1 USB, 2 IEEE-1394
int scsi_test_unit_ready(const char* sg);                      // 0 ready, -1

// The normal writer's recording mount point and record node.
int set_cur_mp(const char* mount_point);
int get_cur_mp(char* mount_point);  // 256 bytes
void record_forget_node();

// The record-file list.
file_db_node* list_next_node(file_db_node* node);
void list_free_node(file_db_node* node);

// Disk stop and start around a storage change.
int DVR_HdStopSequence(int how, int arg);
int DVR_HdStartSequence(int how);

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

// Test hooks of the stand-ins: the SCSI answers of a disk node and the
// writer's record-node clears.
void MT_StandinSetScsi(const char* sd, const char* model, int host_type, bool ready);
void MT_StandinClearScsi();
int MT_StandinRecordNodeClears();
// A stand-in list node appended after prev (or a first node).
file_db_node* MT_StandinNewNode(file_db_node* prev);
