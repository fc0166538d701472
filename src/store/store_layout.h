// Where the recordings lie on a disk: the folder tree, the file names, how a
// file number maps to a folder and a table slot, and the table sizes.
//
// Every part of the store names files through these rules, so a disk written
// by one unit reads back on another:
// - file number n lies in folder (int32_t)(n >> 8), slot n & 255; folder
//   numbers print with at least 8 digits and a minus sign when negative
//   (scanners skip negative folders);
// - "DIRnnnnnnnn" folders, "IDXnnnnnnnnnn.idx" and "IMGnnnnnnnnnn.dvr" files;
//   any other name is ignored where folders are scanned;
// - a mount point "/ext_NNN" has mount number NNN.
#pragma once

#include <cstddef>
#include <cstdint>

// Path formats: mount point, folder number, file number.
#define STORE_IDX_PATH_FMT "%s/INDEX/DIR%08d/IDX%010llu.idx"
#define STORE_IMG_PATH_FMT "%s/IMAGE/DIR%08d/IMG%010llu.dvr"
#define STORE_PRE_IDX_PATH_FMT "%s/PRE_INDEX/DIR%08d/IDX%010llu.idx"
#define STORE_PRE_IMG_PATH_FMT "%s/PRE_IMAGE/DIR%08d/IMG%010llu.dvr"
#define STORE_DIR_PATH_FMT "%s/%s/DIR%08d"
#define STORE_LOCAL_DB_NAME "LOCAL_DB.db"
#define STORE_ENT_LOCAL_DB_NAME "ENT_LOCAL_DB.db"
#define STORE_MOUNT_POINT_FMT "/ext_%03d"

// The four trees of a mount point.
#define STORE_INDEX_DIR "INDEX"
#define STORE_IMAGE_DIR "IMAGE"
#define STORE_PRE_INDEX_DIR "PRE_INDEX"
#define STORE_PRE_IMAGE_DIR "PRE_IMAGE"

constexpr int FILE_LIMIT_FOR_DIR = 256;
constexpr int kStoreMaxMountNo = 31;

// LOCAL_DB.db: 256 slots of 12 bytes. The record writer makes the file two
// bytes longer; those bytes carry nothing.
constexpr size_t kLocalDbTableBytes = 3072;
constexpr size_t kLocalDbWriterBytes = 3074;
// ENT_LOCAL_DB.db grows to 56 x (highest slot written + 1) bytes.
constexpr size_t kEntLocalDbMaxBytes = 14336;

constexpr int kEventTypeCount = 21;

inline int32_t STORE_DirNo(uint64_t file_no) { return static_cast<int32_t>(file_no >> 8); }
inline unsigned STORE_Slot(uint64_t file_no) { return static_cast<unsigned>(file_no & 255); }
inline uint64_t STORE_FileNo(int32_t dir_no, unsigned slot) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(dir_no)) << 8) | (slot & 255);
}
inline size_t STORE_LocalDbOffset(unsigned slot) { return 12 * static_cast<size_t>(slot & 255); }
inline size_t STORE_EntLocalDbOffset(unsigned slot) { return 56 * static_cast<size_t>(slot & 255); }

// Length of an ENT_LOCAL_DB.db whose highest written slot is given.
inline size_t STORE_EntTableBytes(unsigned highest_slot) { return 56 * (static_cast<size_t>(highest_slot & 255) + 1); }
// Whole entries in the bytes a reader got (it reads at most kEntLocalDbMaxBytes).
inline size_t STORE_EntTableEntries(size_t bytes_read) {
  return (bytes_read < kEntLocalDbMaxBytes ? bytes_read : kEntLocalDbMaxBytes) / 56;
}

// Paths into out (cap bytes). event selects the PRE_INDEX/PRE_IMAGE tree.
// Result: the length written, or -1 when it does not fit.
int STORE_IndexPath(char* out, size_t cap, const char* mount_point, bool event, uint64_t file_no);
int STORE_ImagePath(char* out, size_t cap, const char* mount_point, bool event, uint64_t file_no);
// "%s/INDEX/DIR%08d" (or the other trees by name).
int STORE_DirPath(char* out, size_t cap, const char* mount_point, const char* tree, int32_t dir_no);
// LOCAL_DB.db of an INDEX folder, or ENT_LOCAL_DB.db of a PRE_INDEX folder.
int STORE_TablePath(char* out, size_t cap, const char* mount_point, bool event, int32_t dir_no);

// Folder name "DIR<decimal>": 1 with *dir_no set (it may be negative, which
// scanners skip); 0 for any other name.
int STORE_ParseDirName(const char* name, int32_t* dir_no);
// File name "IDX<decimal>..." or "IMG<decimal>...": 1 with *file_no set; 0 otherwise.
int STORE_ParseFileName(const char* name, uint64_t* file_no);
// Mount number of "/ext_NNN" (the decimal after the first five characters);
// -1 for a path shorter than that.
int STORE_MountNo(const char* mount_point);

// Name of event bit n ("ALARM IN" ... "Block Out"); nullptr out of range.
const char* STORE_EventTypeName(int bit);
