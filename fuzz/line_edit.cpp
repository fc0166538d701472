// The line editor on a configuration text another tool or an older
// firmware left in flash. Input: a flags byte, up to four items (key and
// line, each with a 16-bit length), then the file.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/line_edit.h"
#include "fuzz_support.h"

namespace {

void copy_text(char* out, size_t cap, const std::string& s) {
  size_t n = std::min(cap - 1, strnlen(s.data(), s.size()));
  memcpy(out, s.data(), n);
  out[n] = '\0';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  FUZZ_Root();
  if (size > 256 * 1024) return 0;
  FuzzInput in(data, size);
  const uint8_t flags = in.U8();
  std::vector<tReplaceItem> items(1 + (flags >> 6));
  for (tReplaceItem& it : items) {
    std::string key = in.Piece(), line = in.Piece();
    copy_text(it.key, sizeof it.key, key);
    copy_text(it.line, sizeof it.line, line);
    it.key_len = static_cast<int32_t>(strlen(it.key));
  }
  const std::string file = in.Rest();
  FUZZ_WriteFile("/mtd1/interfaces", file.data(), file.size());
  tReplaceItemList req{};
  req.count = static_cast<int32_t>(items.size());
  req.check_only = flags & 1;
  req.match_anywhere = (flags >> 1) & 1;
  req.append_missing = (flags >> 2) & 1;
  req.items = items.data();
  COM_ReplaceItemsInFile("/mtd1/interfaces", &req);
  FUZZ_EndRun();
  return 0;
}
