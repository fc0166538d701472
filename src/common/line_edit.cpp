/*
 * Rewrites a text file line by line in memory, then replaces it in a single atomic write. Each
 * line is offered to the items in order, and the first unused item that matches takes it. Used
 * items are marked in the caller's own list, which is how the append step knows what is left over.
 */
#include "common/line_edit.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/atomic_file.h"
#include "common/debug_print.h"
#include "hal/root_path.h"

namespace {

// A used item or a negative length gives 0, which callers take as "skip"; a length of 200 is held
// to the 160 bytes of key.
size_t key_length(const tReplaceItem& it) {
  if (it.key_len <= 0) return 0;
  return static_cast<size_t>(it.key_len) < sizeof(it.key) ? static_cast<size_t>(it.key_len)
                                                          : sizeof(it.key);
}

bool matches(const char* line, size_t len, const tReplaceItem& it, bool anywhere) {
  size_t n = key_length(it);
  if (anywhere) return memmem(line, len, it.key, n) != nullptr;
  return len >= n && strncasecmp(line, it.key, n) == 0;
}

}  // namespace

int COM_ReplaceItemsInFile(const char* path, tReplaceItemList* req) {
  if (!path || !req || req->count < 0 || (req->count > 0 && !req->items)) return -1;
  const bool check_only = req->check_only != 0;
  const bool anywhere = req->match_anywhere != 0;

  FILE* in = ROOT_Fopen(path, "r");
  // A file that does not exist counts as empty, so appending can create it.
  if (!in && errno != ENOENT) {
    COM_DBG("fopen(%s) failed : %s\n", path, strerror(errno));
    return -1;
  }
  std::string out;
  int count = 0;
  char* line = nullptr;
  size_t cap = 0;
  ssize_t len;
  while (in && (len = getline(&line, &cap, in)) > 0) {
    const char* keep = line;
    size_t keep_len = static_cast<size_t>(len);
    // Declared outside the item loop because keep may point into it until the append below.
    std::string replaced;
    for (int i = 0; i < req->count; ++i) {
      tReplaceItem& it = req->items[i];
      if (key_length(it) == 0 || !matches(line, keep_len, it, anywhere)) continue;
      // Each item serves one line only, and this happens in a check-only run too, so the list must
      // be filled again before a real run.
      it.key_len = 0;
      ++count;
      replaced.assign(it.line, strnlen(it.line, sizeof(it.line)));
      if (!replaced.empty()) replaced += '\n';
      keep = replaced.c_str();
      keep_len = replaced.size();
      break;
    }
    if (!check_only) out.append(keep, keep_len);
  }
  // getline ends alike on end of file and on error; without this test a half-read file would be
  // written back shortened.
  bool read_failed = in && ferror(in);
  free(line);
  if (in) fclose(in);
  if (read_failed) {
    COM_DBG("read(%s) failed\n", path);
    return -1;
  }
  if (check_only) return count;

  if (req->append_missing) {
    for (int i = 0; i < req->count; ++i) {
      tReplaceItem& it = req->items[i];
      size_t n = strnlen(it.line, sizeof(it.line));
      if (key_length(it) == 0 || n == 0) continue;
      // A last line without its line feed would run into the appended one.
      if (!out.empty() && out.back() != '\n') out += '\n';
      out.append(it.line, n);
      out += '\n';
      ++count;
    }
  }

  struct stat st;
  // The old permission bits are carried over, since the file is replaced as a whole.
  mode_t mode = ROOT_Stat(path, &st) == 0 ? (st.st_mode & 07777) : 0664;
  if (COM_AtomicWriteFile(path, out.data(), out.size(), mode) != 0) {
    COM_DBG("rewrite(%s) failed : %s\n", path, strerror(errno));
    return -1;
  }
  return count;
}
