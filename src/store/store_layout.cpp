/*
 * Turns file and folder numbers into board paths, and names found on a disk back into numbers. The
 * path builders share the header's formats and pass snprintf's result through one length check;
 * the parsers look only at a fixed prefix and the decimal after it.
 */
#include "store/store_layout.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Indexed by event bit, so the order is fixed: bit 1 is "MOTION", bit 20 "Block Out".
const char* const kEventTypeNames[kEventTypeCount] = {
    "ALARM IN",  "MOTION",    "VIDEO-LOSS", "Over Speed", "Except.01", "Except.02", "Except.03",
    "Except.04", "Except.05", "Except.06",  "Except.07",  "Except.08", "Except.09", "Except.10",
    "Except.11", "Except.12", "Except.13",  "Except.14",  "Except.15", "Except.16", "Block Out",
};

// snprintf returns the length it wanted, without the closing NUL, so n equal to cap already means
// a cut path.
int fit(int n, size_t cap) { return n < 0 || static_cast<size_t>(n) >= cap ? -1 : n; }

}  // namespace

// File 513 lies in folder 513 >> 8 = 2: "INDEX/DIR00000002/IDX0000000513.idx".
int STORE_IndexPath(char* out, size_t cap, const char* mount_point, bool event, uint64_t file_no) {
  if (!out || !mount_point) return -1;
  return fit(snprintf(out, cap, event ? STORE_PRE_IDX_PATH_FMT : STORE_IDX_PATH_FMT, mount_point,
                      STORE_DirNo(file_no), static_cast<unsigned long long>(file_no)),
             cap);
}

int STORE_ImagePath(char* out, size_t cap, const char* mount_point, bool event, uint64_t file_no) {
  if (!out || !mount_point) return -1;
  return fit(snprintf(out, cap, event ? STORE_PRE_IMG_PATH_FMT : STORE_IMG_PATH_FMT, mount_point,
                      STORE_DirNo(file_no), static_cast<unsigned long long>(file_no)),
             cap);
}

int STORE_DirPath(char* out, size_t cap, const char* mount_point, const char* tree, int32_t dir_no) {
  if (!out || !mount_point || !tree) return -1;
  return fit(snprintf(out, cap, STORE_DIR_PATH_FMT, mount_point, tree, dir_no), cap);
}

int STORE_TablePath(char* out, size_t cap, const char* mount_point, bool event, int32_t dir_no) {
  if (!out || !mount_point) return -1;
  return fit(snprintf(out, cap, STORE_DIR_PATH_FMT "/%s", mount_point,
                      event ? STORE_PRE_INDEX_DIR : STORE_INDEX_DIR, dir_no,
                      event ? STORE_ENT_LOCAL_DB_NAME : STORE_LOCAL_DB_NAME),
             cap);
}

int STORE_ParseDirName(const char* name, int32_t* dir_no) {
  if (!name || strncmp(name, "DIR", 3) != 0) return 0;
  // Folder numbers are the upper bits of a 64-bit number cut to 32 signed bits.
  long long v = strtoll(name + 3, nullptr, 10);
  // The cut goes through uint32_t, so "DIR4294967295" gives -1, the same folder as "DIR-0000001".
  if (dir_no) *dir_no = static_cast<int32_t>(static_cast<uint32_t>(v));
  return 1;
}

int STORE_ParseFileName(const char* name, uint64_t* file_no) {
  if (!name || (strncmp(name, "IDX", 3) != 0 && strncmp(name, "IMG", 3) != 0)) return 0;
  // Base 10 is explicit because the zero padding would read as octal under base 0; parsing stops
  // at the dot of the suffix.
  if (file_no) *file_no = strtoull(name + 3, nullptr, 10);
  return 1;
}

int STORE_MountNo(const char* mount_point) {
  // Ensures that mount_point + 5 stays inside the string; "/ext_012" gives 12.
  if (!mount_point || strnlen(mount_point, 5) < 5) return -1;
  return static_cast<int>(strtol(mount_point + 5, nullptr, 10));
}

const char* STORE_EventTypeName(int bit) {
  return bit >= 0 && bit < kEventTypeCount ? kEventTypeNames[bit] : nullptr;
}
