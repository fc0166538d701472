// The name rules of update files and the package list: pure functions on
// names that come from media and servers.
#include <cstring>

#include "board/upgrade_pack.h"

namespace {

bool ends_with(const char* s, size_t n, const char* tail) {
  const size_t t = strlen(tail);
  return n >= t && memcmp(s + n - t, tail, t) == 0;
}

}  // namespace

// Accepts prefix + version + a four-character ending. A negative ver_len asks for a ".tgz" package
// with kUpgVerLen characters; otherwise the ending is free. On success *ver points into name, is
// not terminated there, and lives only as long as name.
int UPG_NameVersion(const char* name, const char* prefix, int ver_len, const char** ver, int* len) {
  if (!name || !prefix || !*prefix) return -1;
  const size_t n = strlen(name), p = strlen(prefix);
  if (n < p || memcmp(name, prefix, p) != 0 || ends_with(name, n, ".md5")) return -1;
  if (ver_len < 0 && !ends_with(name, n, ".tgz")) return -1;
  const size_t want = ver_len < 0 ? kUpgVerLen : static_cast<size_t>(ver_len);
  // The first test keeps the unsigned subtraction from wrapping. "hx930-0123.bin" with prefix
  // "hx930-" and ver_len 4 passes: 14 - 6 - 4 = 4.
  if (n < p + 4 || n - p - 4 != want) return -1;
  if (ver) *ver = name + p;
  if (len) *len = static_cast<int>(want);
  return 0;
}

int UPG_ApVerOf(const char* name) {
  if (!name) return -1;
  const size_t n = strlen(name);
  if (n < 8) return -1;
  int v = 0;
  // Counts from the end, so no prefix is needed: the four digits before a four-character ending,
  // "hx930-0123.tgz" giving 123.
  for (size_t i = n - 8; i < n - 4; ++i) {
    if (name[i] < '0' || name[i] > '9') return -1;
    v = v * 10 + (name[i] - '0');
  }
  return v;
}

// Keeps the list sorted from the highest version down, without duplicates and never above the
// limit. Returns 1 when the entry went in, 0 when it was refused.
int UPG_ListInsert(tUpgList* list, const char* ver, const char* path, int dev) {
  if (!list || !ver || list->limit <= 0) return 0;
  const int limit = list->limit > kUpgListMax ? kUpgListMax : list->limit;
  // Versions sort as signed characters, as the units that wrote them did.
  auto cmp = [](const char* a, const char* b) {
    for (int i = 0; i < kUpgVerLen; ++i) {
      const signed char x = static_cast<signed char>(a[i]), y = static_cast<signed char>(b[i]);
      if (x != y) return x < y ? -1 : 1;
    }
    return 0;
  };
  int at = 0;
  for (; at < list->count; ++at) {
    const int c = cmp(ver, list->e[at].ver);
    if (c == 0) return 0;
    if (c > 0) break;
  }
  if (at >= limit) return 0;
  // A full list loses its last entry: with limit 3, putting 0250 into 0300, 0200, 0100 gives at 1
  // and last 2, so 0200 moves down over 0100.
  const int last = list->count < limit ? list->count : limit - 1;
  for (int i = last; i > at; --i) list->e[i] = list->e[i - 1];
  tUpgEntry& e = list->e[at];
  memcpy(e.ver, ver, kUpgVerLen);
  memset(e.path, 0, sizeof(e.path));
  if (path) strncpy(e.path, path, sizeof(e.path) - 1);
  e.dev = dev;
  if (list->count < limit) ++list->count;
  return 1;
}

// The order DoUpgrade sorts by; null, ".rfs" and unknown endings share rank 0 and so come first.
int UPG_ComponentRank(const char* name) {
  if (!name) return 0;
  const size_t n = strlen(name);
  if (ends_with(name, n, ".ppc")) return 1;
  if (ends_with(name, n, ".ker")) return 2;
  if (ends_with(name, n, ".ocx")) return 3;
  return 0;
}
