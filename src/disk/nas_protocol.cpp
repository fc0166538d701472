// The client side of the units' HTTP interface: URLs, the KEY=[value]
// replies, the query cache and the typed reads every caller uses.
#include <arpa/inet.h>

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/clock.h"
#include "common/http_client.h"
#include "common/net_info.h"
#include "disk/nas.h"
#include "disk/nas_log.h"

// NAS_BSearch searches this table with strcmp, so the names must stay in that order. A name's
// position is also its key index into kFields and its bit in NAS_Getmd's mask, so a new key goes
// in at the same place in both tables.
const char* const NAS_KeyTable[kNASKeys] = {
    "Input uri ",  "MDCAPACITY", "MDCAPACITYBYTE", "MDDISK",     "MDDISKFAULT",     "MDDISKNUM",
    "MDFREESPACE", "MDFREESPACEBYTE", "MDKEY",     "MDMPT",      "MDNAME",          "MDNFS",
    "MDNUMOFDVR",  "MDSTATUS",   "MDSTATUSPERCENT", "MDTYPE",    "MDUSEDSPACE",     "MDUSEDSPACEBYTE",
};

namespace {

constexpr int kPieceArea = 256;
constexpr int kUrlStart = 256;
constexpr time_t kCacheSeconds = 60;

// Where a key's text lives in tNASMDInfo and how many bytes it has there, terminating zero
// included; a value keeps at most size - 1 characters.
struct Field {
  size_t offset;
  int size;
};
#define NAS_FIELD(f) {offsetof(tNASMDInfo, f), static_cast<int>(sizeof(tNASMDInfo::f))}
// By key index; the eight mdnfs slots are reached through mdnfs_slot().
const Field kFields[kNASKeys] = {
    NAS_FIELD(inputuri),       NAS_FIELD(mdcapacity),      NAS_FIELD(mdcapacitybyte), NAS_FIELD(mddisk),
    NAS_FIELD(mddiskfault),    NAS_FIELD(mddisknum),       NAS_FIELD(mdfreespace),    NAS_FIELD(mdfreespacebyte),
    NAS_FIELD(mdkey),          NAS_FIELD(mdmpt),           NAS_FIELD(mdname),         {offsetof(tNASMDInfo, mdnfs), 32},
    NAS_FIELD(mdnumofdvr),     NAS_FIELD(mdstatus),        NAS_FIELD(mdstatuspercentage), NAS_FIELD(mdtype),
    NAS_FIELD(mdusedspace),    NAS_FIELD(mdusedspacebyte),
};
#undef NAS_FIELD

char* field_of(tNASMDInfo* rec, int idx) { return reinterpret_cast<char*>(rec) + kFields[idx].offset; }

bool is_wrapper_line(const char* key) {
  size_t n = strlen(key);
  // The CR is still on the key only when the line has no ':' or '='; otherwise it lies in the
  // value, behind the closing bracket where NAS_Get_Value stops.
  if (n && key[n - 1] == '\r') --n;  // a CR ends the line of a CRLF reply
  return (n == 12 && strncmp(key, "<HTML><BODY>", 12) == 0) || (n == 14 && strncmp(key, "</BODY></HTML>", 14) == 0);
}

}  // namespace

// Appends formatted text at off and returns its length without the zero, so a caller adds the
// result to off and the next piece overwrites that zero. On failure it returns 0 and leaves the
// buffer and its size as they were. A null *buf counts as size 0.
int NASvsprintf(char** buf, int off, int* size, const char* fmt, va_list ap) {
  if (!buf || !size || !fmt || off < 0) return 0;
  char area[kPieceArea];
  va_list copy;
  // The arguments may be walked twice, once to measure and once for a long piece, and a va_list
  // cannot be reused after vsnprintf, so each pass gets its own copy.
  va_copy(copy, ap);
  int len = vsnprintf(area, sizeof area, fmt, copy);
  va_end(copy);
  if (len < 0) return 0;
  // A piece longer than the work area is formatted again whole.
  char* piece = area;
  char* big = nullptr;
  if (len >= kPieceArea) {
    big = static_cast<char*>(malloc(static_cast<size_t>(len) + 1));
    if (!big) {
      NAS_LOG("REALLOC(%d) failed : %s\n", len + 1, strerror(errno));
      return 0;
    }
    va_copy(copy, ap);
    vsnprintf(big, static_cast<size_t>(len) + 1, fmt, copy);
    va_end(copy);
    piece = big;
  }
  int cur = *buf ? *size : 0;
  // Growth tries double the size, then cur + 2 * len, then just enough. With cur 256, off 10 and
  // len 600, doubling to 512 cannot hold 610 characters, so the buffer becomes 256 + 1200 = 1456
  // bytes.
  if (off + len >= cur - 1) {
    int grown = cur * 2;
    if (off + len >= grown - 1) grown = cur + 2 * len;
    if (off + len >= grown - 1) grown = off + len + 2;
    char* p = static_cast<char*>(realloc(*buf, static_cast<size_t>(grown)));
    if (!p) {
      NAS_LOG("REALLOC(%d) failed : %s\n", grown, strerror(errno));
      free(big);
      return 0;
    }
    memset(p + cur, 0, static_cast<size_t>(grown - cur));
    *buf = p;
    *size = grown;
  }
  memcpy(*buf + off, piece, static_cast<size_t>(len) + 1);
  free(big);
  return len;
}

int NASsprintf(char** buf, int off, int* size, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = NASvsprintf(buf, off, size, fmt, ap);
  va_end(ap);
  return n;
}

namespace {

// A unit's address and port come from the LAN: only a dotted IPv4 address
// and a decimal port may become a host part or an NFS source.
bool unit_address_ok(const UnitInfo* unit) {
  // The address may fill its array without a terminating zero; the extra byte here gives inet_pton
  // a proper string.
  char ip[sizeof unit->ip + 1] = {};
  memcpy(ip, unit->ip, strnlen(unit->ip, sizeof unit->ip));
  struct in_addr a;
  if (inet_pton(AF_INET, ip, &a) != 1) return false;
  size_t plen = strnlen(unit->trigger_port, sizeof unit->trigger_port);
  // Five digits at most keep strtol far from overflow; the range test at the end then turns away 0
  // and, for example, 70000.
  if (plen == 0 || plen > 5) return false;
  for (size_t i = 0; i < plen; ++i)
    if (!isdigit(static_cast<unsigned char>(unit->trigger_port[i]))) return false;
  long port = strtol(std::string(unit->trigger_port, plen).c_str(), nullptr, 10);
  return port > 0 && port < 65536;
}

}  // namespace

// Builds "ip/request" for port 80 and "ip:port/request" otherwise, with no scheme in front. The
// caller frees the result; null means the unit was refused or memory ran out at the start.
char* NAS_Make_URL(const UnitInfo* unit, const char* req, va_list* args) {
  if (!unit || !req) return nullptr;
  if (!unit_address_ok(unit)) {
    NAS_LOG("unit address [%.16s:%.8s] refused\n", unit->ip, unit->trigger_port);
    return nullptr;
  }
  char* buf = static_cast<char*>(calloc(kUrlStart, 1));
  if (!buf) return nullptr;
  int size = kUrlStart;
  int off = NASsprintf(&buf, 0, &size, "%.*s", static_cast<int>(strnlen(unit->ip, sizeof unit->ip)), unit->ip);
  int plen = static_cast<int>(strnlen(unit->trigger_port, sizeof unit->trigger_port));
  if (plen == 2 && strncmp(unit->trigger_port, "80", 2) == 0)
    off += NASsprintf(&buf, off, &size, "/");
  else
    off += NASsprintf(&buf, off, &size, ":%.*s/", plen, unit->trigger_port);
  // With args, req is a format. Without them it is plain text and goes through "%s", so a '%' in
  // an already escaped request, as set_request makes, is not taken for a conversion.
  if (args)
    NASvsprintf(&buf, off, &size, req, *args);
  else
    NASsprintf(&buf, off, &size, "%s", req);
  return buf;
}

// Returns what the HTTP call returned, not the number of storage blocks. The records parsed from
// the reply are left in q->md and belong to the caller, who releases them with NAS_Free_All_MD.
int NAS_Query(tNASQuery* q) {
  if (!q) return -1;
  char* url = NAS_Make_URL(q->unit, q->uri, q->args);
  if (!url) return -1;
  char* reply = nullptr;
  int len = COM_GetHttpContent(url, &reply, nullptr);
  if (len > 0 && reply) NAS_Reply_Handler(reply, q);
  free(reply);
  free(url);
  return len;
}

// Cuts body up in place, so it must be writable and is of no use afterwards. Each MDNAME line
// opens the next block: what follows the second one goes to q->md[1]. The result is the number of
// blocks, at most kNASStorages.
int NAS_Reply_Handler(char* body, tNASQuery* q) {
  if (!body || !q) return -1;
  int block = -1;
  char* save = nullptr;
  for (char* line = strtok_r(body, "\n", &save); line; line = strtok_r(nullptr, "\n", &save)) {
    line += strspn(line, ":=");
    if (!*line) continue;
    // Only the first ':' or '=' after the key splits the line: "MDSTATUS=[Active]" gives the key
    // MDSTATUS and the value "[Active]", and later separators stay in the value.
    char* delim = line + strcspn(line, ":=");
    const char* value = "";
    if (*delim) {
      *delim = '\0';
      value = delim + 1;
    }
    if (strncmp(line, "MDNAME", 6) == 0) {
      if (++block == kNASStorages) {
        NAS_LOG("more than %d storage blocks, the rest is dropped\n", kNASStorages);
        break;
      }
    }
    // Lines ahead of the first MDNAME belong to no storage and are dropped, an opening wrapper
    // line included.
    if (block < 0) continue;
    int idx = NAS_BSearch(line, NAS_KeyTable, kNASKeys, NAS_StrCmp);
    if (idx >= 0)
      NAS_Set_Value(&q->md[block], value, idx);
    else if (!is_wrapper_line(line))
      printf("[%s() %d] Title(%s) Not Found\n", __func__, __LINE__, line);
  }
  return block + 1 > kNASStorages ? kNASStorages : block + 1;
}

// Returns the value's length and points *value into text, so the value is not zero-terminated at
// its end; an empty value gives -1. For the input uri, " [info.get?MD=md0]" yields the 15
// characters between the brackets.
int NAS_Get_Value(const char* text, int idx, const char** value) {
  if (!text || !value) return -1;
  const char* v;
  size_t len;
  if (idx == NAS_KEY_INPUTURI) {
    // The text up to the first ']', without leading '[': the value follows
    // the '[' that comes after some leading text (the blank after the colon).
    const char* t = text + strspn(text, "]");
    size_t tlen = strcspn(t, "]");
    size_t skip = strspn(t, "[");
    if (skip > tlen) skip = tlen;
    const char* rest = t + skip;
    const char* open = static_cast<const char*>(memchr(rest, '[', tlen - skip));
    if (!open) return -1;
    v = open + 1;
    len = static_cast<size_t>(t + tlen - v);
  } else {
    v = text + strspn(text, "[");
    len = strcspn(v, "[]");
  }
  if (len == 0) return -1;
  *value = v;
  return static_cast<int>(len);
}

int NAS_Set_Value(tNASMDInfo** head, const char* text, int idx) {
  if (!head || idx < 0 || idx >= kNASKeys) return -1;
  const char* v = nullptr;
  int len = NAS_Get_Value(text, idx, &v);
  // The record is made even when no value was found, so an MDNAME line with empty brackets still
  // leaves a record for its block.
  if (!*head) {
    *head = static_cast<tNASMDInfo*>(calloc(1, sizeof(tNASMDInfo)));
    if (!*head) return -1;
  }
  tNASMDInfo* rec = *head;
  while (rec->next) rec = rec->next;
  if (len <= 0) return 0;
  char* field = nullptr;
  if (idx == NAS_KEY_MDNFS) {
    // MDNFS may come several times in one block; each value takes the next empty slot instead of
    // starting a new record.
    for (int s = 0; s < kNASNfsSlots && !field; ++s)
      if (!rec->mdnfs[s][0]) field = rec->mdnfs[s];
    if (!field) {
      NAS_LOG("all %d MDNFS slots taken, [%.*s] dropped\n", kNASNfsSlots, len, v);
      return -1;
    }
  } else {
    field = field_of(rec, idx);
    if (field[0]) {
      // A key repeated in one storage block starts that storage's next record.
      tNASMDInfo* more = static_cast<tNASMDInfo*>(calloc(1, sizeof(tNASMDInfo)));
      if (!more) return -1;
      rec->next = more;
      field = field_of(more, idx);
    }
  }
  int size = kFields[idx].size;
  int n = len;
  // A value that is too long is cut, not refused: a 32-byte MDNFS slot keeps the first 31
  // characters.
  if (len > size - 1) {
    NAS_LOG("[%.*s][%d] %s[%d]\n", len, v, len, "EXCEEDS RESV BUFFER", size);
    n = size - 1;
  }
  memcpy(field, v, static_cast<size_t>(n));
  field[n] = '\0';
  return n;
}

int NAS_StrCmp(const char* a, const char* b) { return strcmp(a, b); }

// Returns the key's index or -1; the table must be sorted by the same cmp. Among the 18 key names,
// "MDMPT" is compared with entries 8, 13 and 10 before it is found at 9.
int NAS_BSearch(const char* key, const char* const* table, int count, int (*cmp)(const char*, const char*)) {
  if (!key || !table || !cmp) return -1;
  int lo = 0, hi = count - 1;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    int c = cmp(key, table[mid]);
    if (c == 0) return mid;
    if (c < 0) hi = mid - 1;
    else lo = mid + 1;
  }
  return -1;
}

// MDNFS has several slots and so no single field to return; NAS_Getmd then stores nothing for it
// but still takes its argument.
char* NAS_Get_Inter_nas_device_info(tNASMDInfo* rec, int idx) {
  if (!rec) return nullptr;
  if (idx < 0 || idx >= kNASKeys) {
    NAS_LOG("UNSUPPORTED IDX(%d)\n", idx);
    return nullptr;
  }
  if (idx == NAS_KEY_MDNFS) return nullptr;
  return field_of(rec, idx);
}

void NAS_Free_MD_List(tNASMDInfo** head) {
  if (!head) return;
  tNASMDInfo* rec = *head;
  while (rec) {
    tNASMDInfo* next = rec->next;
    free(rec);
    rec = next;
  }
  *head = nullptr;
}

void NAS_Free_All_MD(tNASMDInfo** md) {
  if (!md) return;
  for (int i = 0; i < kNASStorages; ++i) NAS_Free_MD_List(&md[i]);
}

// Pairs the format's tokens with the mask's bits from the lowest key index up, whatever order the
// caller wrote the bits in: MDSTATUS | MDMPT with "%s %s" fills the mount path first, then the
// status. Tokens are separated by exactly one blank. Returns how many values were stored, which
// includes empty fields; 0 means no record for that storage.
int NAS_Getmd(const UnitInfo* unit, int storage, tNASMDCache* cache, uint64_t mask, const char* fmt, ...) {
  if (!unit || storage < 0 || storage >= kNASStorages) return 0;
  tNASQuery q{};
  q.unit = unit;
  char uri[32];
  snprintf(uri, sizeof uri, "info.get?MD=md%d", storage);
  q.uri = uri;
  tNASMDInfo** md = q.md;
  if (cache) {
    // A clock set back makes the age negative, which counts as not fresh, so the unit is asked
    // again.
    time_t age = CLK_Time(nullptr) - cache->fillTime;
    // A cache exactly 60 s old still counts as fresh.
    bool fresh = cache->md[0] && age >= 0 && age <= kCacheSeconds && cache->stale == 0;
    if (!fresh) {
      NAS_Free_All_MD(cache->md);
      NAS_Query(&q);
      // The lists now belong to the cache, which frees them at its next refill. A failed query
      // leaves md[0] null, so the next call asks again whatever fillTime says.
      memcpy(cache->md, q.md, sizeof q.md);
      memset(q.md, 0, sizeof q.md);
      cache->fillTime = CLK_Time(nullptr);
      cache->stale = 0;
    }
    md = cache->md;
  } else {
    NAS_Query(&q);
  }
  int stored = 0;
  // Only the storage's first record is read; records chained behind it are not looked at.
  tNASMDInfo* rec = md[storage];
  if (fmt && rec) {
    va_list ap;
    va_start(ap, fmt);
    // Bits beyond the key table are cleared, so the index taken from the lowest set bit stays
    // inside it.
    uint64_t left = mask & ((uint64_t{1} << kNASKeys) - 1);
    const char* p = fmt;
    for (;;) {
      size_t tlen = strcspn(p, " ");
      if (!left) break;  // tokens without a key are skipped
      int idx = __builtin_ctzll(left);
      left &= left - 1;
      char tok[16];
      snprintf(tok, sizeof tok, "%.*s", static_cast<int>(tlen), p);
      const char* field = NAS_Get_Inter_nas_device_info(rec, idx);
      if (strcmp(tok, "%s") == 0) {
        char* out = va_arg(ap, char*);
        if (field && out) {
          strcpy(out, field);
          ++stored;
        }
      } else if (strcmp(tok, "%d") == 0) {
        int32_t* out = va_arg(ap, int32_t*);
        if (field && out) {
          *out = static_cast<int32_t>(strtol(field, nullptr, 10));
          ++stored;
        }
      } else if (strcmp(tok, "%llu") == 0) {
        unsigned long long* out = va_arg(ap, unsigned long long*);
        if (field && out) {
          *out = strtoull(field, nullptr, 0);
          ++stored;
        }
      } else if (strcmp(tok, "%c") != 0 && strcmp(tok, "%ld") != 0 && strcmp(tok, "%lu") != 0) {
        NAS_LOG("Unsupported format [%s]", tok);
      }
      if (!p[tlen]) break;
      p += tlen + 1;
    }
    va_end(ap);
  }
  if (!cache) NAS_Free_All_MD(q.md);
  return stored;
}

void NAS_Print_MD(const tNASMDInfo* rec) {
  if (!rec) return;
  printf("\tmdcapacity= [%s]\n", rec->mdcapacity);
  printf("\tmdcapacitybyte = [%s]\n", rec->mdcapacitybyte);
  printf("\tmddisk = [%s]\n", rec->mddisk);
  printf("\tmddisknum = [%s]\n", rec->mddisknum);
  printf("\tmddiskfault = [%s]\n", rec->mddiskfault);
  printf("\tmdfreespace = [%s]\n", rec->mdfreespace);
  printf("\tmdfreespacebyte = [%s]\n", rec->mdfreespacebyte);
  printf("\tmdkey = [***]\n");  // the key authorises a format
  printf("\tmdmpt = [%s]\n", rec->mdmpt);
  printf("\tmdname = [%s]\n", rec->mdname);
  for (int s = 0; s < kNASNfsSlots; ++s) printf("\tmdnfs[%d] = [%s]\n", s, rec->mdnfs[s]);
  printf("\tmdnumofdvr = [%s]\n", rec->mdnumofdvr);
  printf("\tmdstatus = [%s]\n", rec->mdstatus);
  printf("\tmdstatuspercentage = [%s]\n", rec->mdstatuspercentage);
  printf("\tmdtype = [%s]\n", rec->mdtype);
  printf("\tmdusedspace = [%s]\n", rec->mdusedspace);
  printf("\tmdusedspacebyte = [%s]\n", rec->mdusedspacebyte);
}

// Returns 0 when all storages found are ready, the 1-based number of the first that is not, and -1
// for a null unit or one with no storage at all. The first gap ends the scan, so a unit with one
// storage is judged by md0 alone.
int NAS_ALL_MD_IS_Ready(const UnitInfo* unit) {
  if (!unit) return -1;
  for (int i = 0; i < kNASStorages; ++i) {
    char mpt[16] = {}, name[16] = {}, status[16] = {};
    int n = NAS_Getmd(unit, i, nullptr, NAS_BIT(NAS_KEY_MDMPT) | NAS_BIT(NAS_KEY_MDNAME) | NAS_BIT(NAS_KEY_MDSTATUS),
                      "%s %s %s", mpt, name, status);
    if (n == 0) {
      NAS_LOG("There is no storage %d on NAS\n", i + 1);
      return i == 0 ? -1 : 0;
    }
    NAS_LOG("for md%d, mpt=%s, name=%s, status=%s\n", i, mpt, name, status);
    if (strncmp(name, "md", 2) != 0 || strcmp(mpt, "Not available") == 0 || strcmp(status, "Formating") == 0) {
      NAS_LOG("'storage %d' of NAS is not ready.\n", i + 1);
      return i + 1;
    }
  }
  return 0;
}

// Only a positive answer counts as not ready; a unit that reports no storage (-1) does not change
// the result.
int NAS_ALL_NAS_IS_Ready() {
  NAS_LOG("total NAS=%d[%p]\n", NAS_DB.count, static_cast<void*>(NAS_DB.units));
  for (int i = 0; i < NAS_DB.count; ++i)
    if (NAS_ALL_MD_IS_Ready(&NAS_DB.units[i]) > 0) return -1;
  return 0;
}

namespace {

// The rule the NFS mount applies: an absolute path without blanks or
// control characters, so the mount program never sees an option.
bool export_path_ok(const char* p) {
  if (p[0] != '/') return false;
  // Read as unsigned, bytes from 0x80 up, as in UTF-8 names, pass; as negative chars they would be
  // taken for control characters.
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(p); *c; ++c)
    if (*c <= ' ' || *c == 0x7f) return false;
  return true;
}

}  // namespace

// Writes "ip:path" to source and returns its length, or -1 if the storage is not in one of the
// four usable states or its path is refused. With a null source it only reads the unit, which
// fills the cache if one is given, and returns 0.
int NAS_Get_MD_Mount_Src(const UnitInfo* unit, int storage, char* source, tNASMDCache* cache) {
  if (!unit) return -1;
  char mpt[16] = {}, status[16] = {};
  int n = NAS_Getmd(unit, storage, cache, NAS_BIT(NAS_KEY_MDMPT) | NAS_BIT(NAS_KEY_MDSTATUS), "%s %s", mpt, status);
  int iplen = static_cast<int>(strnlen(unit->ip, sizeof unit->ip));
  NAS_LOG_NOFUNC("=> [%.*s:%s]\n", iplen, unit->ip, mpt);
  if (!source) return 0;
  if (n == 0) return -1;
  if (strcmp(status, "Active") != 0 && strcmp(status, "Running") != 0 && strcmp(status, "Recovering") != 0 &&
      strcmp(status, "Resyncing") != 0)
    return -1;
  if (!export_path_ok(mpt)) {
    NAS_LOG("export path [%s] refused: not absolute or holds blanks\n", mpt);
    return -1;
  }
  return sprintf(source, "%.*s:%s", iplen, unit->ip, mpt);
}
