// Line editor for configuration texts ("/mtd1/interfaces", "/etc/ppp/..."):
// replaces, deletes or appends whole lines chosen by key.
#pragma once

#include <cstdint>

struct tReplaceItem {
  int32_t key_len;  // set to 0 once the item has been used
  char key[160];    // the first key_len characters count
  char line[160];   // replacement without line end; empty deletes the line
};

struct tReplaceItemList {
  int32_t count;
  int32_t check_only;      // only count matching lines; nothing is written
  int32_t match_anywhere;  // key anywhere (case-sensitive) instead of at the start (case ignored)
  int32_t append_missing;  // append unused items that have a line
  tReplaceItem* items;
};

// Number of items applied (or found), or -1; on failure the file keeps its bytes.
// The new content replaces the real file behind any link as a whole.
int COM_ReplaceItemsInFile(const char* path, tReplaceItemList* req);
