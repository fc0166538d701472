// Services of neighbouring modules the writers, the overwrite pass and the
// event search call, in their least form until their owners land (then the
// owners' headers replace these declarations and record_writer_standin.cpp
// goes away).
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

// --- Record-file list ----------------------------------------------------
struct main_db {
  uint32_t dir_no;
  int32_t start_time;
  int32_t final_time;
  uint16_t files_amount;
  uint8_t mount_no;
  uint8_t event_flag;
  uint64_t start_file_no;
};
struct file_db_node {
  struct main_db main_db;
  file_db_node* next;
  file_db_node* prev;
  uint32_t flags;
};
constexpr uint32_t kNodeRecording = 1;
constexpr uint32_t kNodeHeld = 2;
constexpr uint32_t kNodeRemoved = 4;
constexpr uint32_t kNodeLocked = 8;

int list_new_node(file_db_node** out, const main_db* src, uint32_t flags);
int list_free_node(file_db_node* node);
int list_add_node(file_db_node** head, file_db_node** tail, file_db_node* node, int where);
int list_remove_node(file_db_node** head, file_db_node** tail, file_db_node* node);
// 1 when the last build or rebuild loaded every mounted disk in full.
int list_build_was_complete();

// --- Mount table ---------------------------------------------------------
#pragma pack(push, 1)
struct hd_mt_entry {
  char hd_partition[256];
  char mount_point[256];
  uint8_t uuid[16];
};
#pragma pack(pop)
static_assert(sizeof(hd_mt_entry) == 528);
constexpr int kHdMtRows = 32;
int get_hd_mt_list(hd_mt_entry* table, int* count, uint32_t* mt_flag);

// --- Disk space and file utilities ----------------------------------------
struct disk_space_info {
  uint64_t total;
  uint64_t free;
  uint64_t avail;
  uint64_t unused;
  uint32_t total_inodes;
  uint32_t free_inodes;
};
int harddisk_info(const char* mount_point, disk_space_info* info);
int harddisk_info_set_write_test(int on);
int get_total_harddisk_info(uint64_t* total, uint64_t* free_bytes);
int make_parent_dir(const char* path, const char* mount_point);
int get_mnt_info(const char* name, char* counterpart, char* type);

// --- Board support -------------------------------------------------------
int fpga_get_board_rev();
// The channel's pending user-data block of the given kind (0xD0, 0xE0,
// 0xF0), handed out once; null when none is pending.
uint8_t* DVR_GetSmartValBlock(int channel, uint32_t kind, uint32_t* len);
// Test double controls: the board revision and a pending block per channel.
void STORE_DoubleSetBoardRev(int rev);
void STORE_DoubleSetSmartValPending(int channel, uint32_t kind);

// --- Faultable file calls of the store -----------------------------------
// Paths are board paths. Results and errno as the system calls.
int STORE_FsOpen(const char* path, int flags, mode_t mode);
ssize_t STORE_FsWrite(int fd, const void* buf, size_t len);
// One gathered write; a fault counts it as one write.
ssize_t STORE_FsWritev(int fd, const struct iovec* iov, int count);
int STORE_FsClose(int fd);
int STORE_FsUnlink(const char* path);
int STORE_FsFtruncate(int fd, off_t len);
// Fault plan for tests: the nth write from now (1 = next) writes at most
// `partial` bytes and then fails with err (0: returns the short count), or,
// with kill set, raises SIGKILL after the partial bytes.
void STORE_FsFailWrite(long nth, size_t partial, int err, bool kill);
void STORE_FsClearFaults();
long STORE_FsWriteCount();
