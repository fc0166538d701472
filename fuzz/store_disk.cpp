// A disk carried over from another unit: the input is a store folder (table
// files, index and image files, named by kind, folder and slot), laid out on
// "/ext_000" and taken up as at mount: the numbering repair, the check of the
// index folders and the load of the record-file list.
//
// Input: records of kind byte (0 LOCAL_DB.db, 1 IDX, 2 IMG, 3 ENT_LOCAL_DB.db,
// 4 event IDX, 5 event IMG), folder byte (one of four folders), slot byte,
// 16-bit length, bytes.
#include <cstdio>
#include <string>

#include "fuzz_support.h"
#include "sim/sim_disks.h"
#include "store/file_list.h"
#include "store/fix_order.h"
#include "store/list_check.h"
#include "store/mount_table.h"
#include "store/store_layout.h"
#include "store/disk_discovery.h"
#include "store/store_state.h"

namespace {

constexpr const char* kMount = "/ext_000";
// Folders of file numbers near a recent time, the first folder, and one far
// above the time (a unit whose clock ran ahead).
constexpr int32_t kDirs[4] = {6250000, 6250001, 0, 7812500};

void set_up() { FUZZ_OneDiskStore(); }

std::string file_path(int kind, int32_t dir, unsigned slot) {
  char p[256] = "";
  const bool event = kind >= 3;
  const uint64_t n = STORE_FileNo(dir, slot);
  switch (kind % 3) {
    case 0: STORE_TablePath(p, sizeof p, kMount, event, dir); break;
    case 1: STORE_IndexPath(p, sizeof p, kMount, event, n); break;
    default: STORE_ImagePath(p, sizeof p, kMount, event, n); break;
  }
  return p;
}

void free_list(file_db_node** h, file_db_node** t) {
  while (*h) {
    file_db_node* n = *h;
    list_remove_node(h, t, n);
    list_free_node(n);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  set_up();
  for (const char* tree : {STORE_INDEX_DIR, STORE_IMAGE_DIR, STORE_PRE_INDEX_DIR, STORE_PRE_IMAGE_DIR}) {
    std::string t = std::string(kMount) + "/" + tree;
    FUZZ_RemoveTree(t);
    FUZZ_MakeDir(t);
  }
  FuzzInput in(data, size);
  for (int files = 0; in.Left() && files < 64; ++files) {
    const int kind = in.U8() % 6;
    const int32_t dir = kDirs[in.U8() % 4];
    const unsigned slot = in.U8();
    const std::string bytes = in.Piece();
    FUZZ_WriteFile(file_path(kind, dir, slot), bytes.data(), bytes.size());
  }
  clear_all_potential_damaged_disks();
  fix_order_check_disk(kMount);
  list_check_disk(kMount);
  file_db_node *h = nullptr, *t = nullptr;
  list_load_disk(kMount, &h, &t);
  free_list(&h, &t);
  for (int32_t dir : kDirs) {
    uint32_t mask = 0;
    char d[128];
    STORE_DirPath(d, sizeof d, kMount, STORE_INDEX_DIR, dir);
    list_find_event_mask(d, 0, STORE_FileNo(dir, 0), &mask);
  }
  clear_all_potential_damaged_disks();
  FUZZ_EndRun();
  return 0;
}
