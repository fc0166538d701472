#include "disk/mke2fs_progress.h"

#include <cctype>
#include <cstring>
#include <string>

namespace {

constexpr const char kGroups[] = "block groups";
constexpr const char kInodeTables[] = "Writing inode tables:";

bool digit(char c) { return isdigit(static_cast<unsigned char>(c)) != 0; }

// The number right before "block groups" ("80 block groups"); 0 when none.
uint32_t group_total(const std::string& s) {
  size_t at = s.find(kGroups);
  if (at == std::string::npos) return 0;
  size_t end = at;
  while (end > 0 && s[end - 1] == ' ') --end;
  size_t start = end;
  while (start > 0 && digit(s[start - 1]) && end - start < 9) --start;
  if (start == end || (start > 0 && digit(s[start - 1]))) return 0;
  return static_cast<uint32_t>(std::stoul(s.substr(start, end - start)));
}

// The "n/total" figures in s, in order; the last one that fits raises done.
void take_figures(Mke2fsProgress* p, const std::string& s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (!digit(s[i]) || (i > 0 && digit(s[i - 1]))) continue;
    size_t j = i;
    while (j < s.size() && digit(s[j]) && j - i < 10) ++j;
    if (j - i >= 10 || j >= s.size() || s[j] != '/') continue;
    size_t k = j + 1;
    while (k < s.size() && digit(s[k]) && k - j < 11) ++k;
    if (k == j + 1 || k - j >= 11 || (k < s.size() && digit(s[k]))) continue;  // cut or too long
    unsigned long n = std::stoul(s.substr(i, j - i)), of = std::stoul(s.substr(j + 1, k - j - 1));
    if (of == p->total && n <= of && n > p->done) p->done = static_cast<uint32_t>(n);
    i = k - 1;
  }
}

}  // namespace

int MKE2FS_Feed(Mke2fsProgress* p, const char* piece, size_t len) {
  if (!p || !piece) return -1;
  // The previous piece's end goes in front, so a phrase or figure cut
  // between two pieces is still seen whole.
  std::string s = std::string(p->tail) + std::string(piece, strnlen(piece, len));
  size_t keep = std::min<size_t>(s.size(), sizeof(p->tail) - 1);
  std::string scan = s;
  memcpy(p->tail, s.data() + s.size() - keep, keep);
  p->tail[keep] = '\0';

  if (p->total == 0) {
    p->total = group_total(scan);
    if (p->total == 0) return -1;
  }
  if (p->phase == 0) {
    size_t at = scan.find(kInodeTables);
    if (at == std::string::npos) return -1;
    p->phase = 1;
    scan = scan.substr(at + sizeof(kInodeTables) - 1);
    p->tail[0] = '\0';  // the phrase is taken; its text must not count twice
    size_t k = std::min<size_t>(scan.size(), sizeof(p->tail) - 1);
    memcpy(p->tail, scan.data() + scan.size() - k, k);
    p->tail[k] = '\0';
  }
  if (p->phase != 1) return -1;
  size_t end = scan.find("done");
  take_figures(p, end == std::string::npos ? scan : scan.substr(0, end));
  if (end != std::string::npos) p->phase = 2;
  uint64_t pct = static_cast<uint64_t>(p->done) * 100 / p->total;
  if (pct > 99) pct = 99;
  if (static_cast<int>(pct) <= p->published) return -1;
  p->published = static_cast<int>(pct);
  return p->published;
}
