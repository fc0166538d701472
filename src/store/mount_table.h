// The mount table: every storage that holds recordings is mounted on
// "/ext_%03d", its mount number. Rows are rebuilt from "/proc/mounts" on
// request; each storage carries a 32-byte MOUNT_RECORD naming the unit that
// last mounted or removed it.
//
// Port indexes: 0-3 internal IDE disks ("/dev/hd%c1" from the first IDE
// letter), 4-15 NAS shares (port = mount number), 16-31 SCSI/USB disks
// ("/dev/sd%c1" from 'a').
//
// Locking: one mutex covers a rebuild and the copy out, so a reader never
// sees half a table; each fixed temporary mount folder has its own mutex
// (MT_FolderLock), so two checks never share a folder.
#pragma once

#include <cstdint>
#include <mutex>

#include "common/byte_order.h"

constexpr int kMtRows = 32;
constexpr int kMtNasFirst = 4;
constexpr int kMtScsiFirst = 16;

#pragma pack(push, 1)
struct hd_mt_entry {
  char hd_partition[256];  // device or NFS source
  char mount_point[256];   // "/ext_%03d"
  uint8_t uuid[16];        // time-based; zero in rows rebuilt on request
};
static_assert(sizeof(hd_mt_entry) == 528);
static_assert(offsetof(hd_mt_entry, mount_point) == 256 && offsetof(hd_mt_entry, uuid) == 512);

// "%s/MOUNT_RECORD", all words big-endian.
struct tMountRecord {
  be32 write_time;
  be32 removal_time;
  be32 reserved;
  be32 state;          // kMrInUse, kMrRemoved
  be32 storage_class;  // 0 internal disk, 1 external disk, NAS share or removal
  be32 system_type;    // model id in the upper 16 bits
  u8 owner_mac[6];     // eth0 address, last byte first
  u8 reserved2[2];
};
static_assert(sizeof(tMountRecord) == 32);
static_assert(offsetof(tMountRecord, state) == 12 && offsetof(tMountRecord, owner_mac) == 24);
#pragma pack(pop)

constexpr uint32_t kMrInUse = 2;
constexpr uint32_t kMrRemoved = 1;

// The table, in ascending port order, and its used-row count. Read them
// through get_hd_mt_list for a stable copy.
extern hd_mt_entry my_hd_mt_value[kMtRows];
int get_hd_quantity();

int check_hd_in_proc_mounts(uint32_t* attach_flag, uint32_t* mt_flag, int32_t* mount_no);
int get_hd_mt_list(hd_mt_entry* table, int* count, uint32_t* mt_flag);
int get_mount_point_by_dev(const char* device, char* mount_point, uint32_t* mt_flag);
int save_hd_mt();
int load_hd_mt();
void display_my_hd_mt_value();

int write_mount_record(const char* mount_point, tMountRecord* rec);
int write_mount_record_ext(const char* mount_point, tMountRecord* rec);
// Value: the upper 48 bits are MOUNT_RECORD bytes 24-29 read big-endian.
int get_mac_u64(uint64_t* mac);
int compare_mac(uint64_t source, uint64_t target);
int read_mount_record_mac(const char* device, tMountRecord* rec);
int mount_valid_check(const char* device, tMountRecord* rec);
int read_dvr_ext(const char* mount_point, uint8_t* uuid);
int check_uuid_mac(const uint8_t* uuid);

// Internal to the store's mount code.
// The first IDE letter of the unit ('a' when not set).
char MT_FirstIdeLetter();
// The number after "/ext_", 0 when no digits follow.
int MT_MountNumber(const char* mount_point);
// Mounts a local device with ext3, then ext2, without access-time updates.
// stop_on_damage: a failure that marks the disk possibly damaged ends it.
// 0, or -1 with errno of the last try.
int MT_MountLocal(const char* device, const char* dir, bool stop_on_damage);
// Local device or NFS source. 0, or -1.
int MT_MountStorage(const char* device, const char* dir, bool stop_on_damage);
// Up to tries unmounts; 0 at the first success, else -1.
int MT_Umount(const char* mount_point, int tries);
// The mutex of a fixed temporary mount folder.
std::mutex& MT_FolderLock(const char* folder);
// Replaces the table under the table mutex.
void MT_SetTable(const hd_mt_entry* rows, int count);
// Builds rows from a scan, as get_hd_mt_list does; new_uuid: every row
// (nas_only: NAS rows only) gets a fresh time-based UUID; max_port: last
// port taken. Returns the row count.
int MT_BuildRows(uint32_t attach_flag, const int32_t* mount_no, hd_mt_entry* rows, bool new_uuid,
                 bool nas_only, int max_port);
// A copy of the table and its count, without a refresh.
void MT_CopyTable(hd_mt_entry* rows, int* count);
// Scans "/proc/mounts" and replaces the table under the table mutex, copying
// it out as get_hd_mt_list does (attach_flag is stored, mt_flag ORed).
// Returns the row count.
int MT_Refresh(bool new_uuid, bool nas_only, int max_port, hd_mt_entry* table, int* count,
               uint32_t* attach_flag, uint32_t* mt_flag);
// Flushes the board's file systems.
void MT_Flush();
// The owner field of a record as a get_mac_u64 value.
uint64_t MT_RecordMac(const tMountRecord& rec);
