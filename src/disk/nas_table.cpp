// NAS_DB: the units whose storages are in use, with the source and mount
// point of the storage added with each, in order of addition.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/net_info.h"
#include "disk/nas.h"
#include "disk/nas_log.h"

tNASDB NAS_DB = {0, nullptr, nullptr};

// The store's start-up takes the lock before NAS_Create runs, and a pass of
// the check thread calls back into code that may take it again.
pthread_mutex_t gNASLock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

void NAS_Lock() { pthread_mutex_lock(&gNASLock); }
void NAS_Unlock() { pthread_mutex_unlock(&gNASLock); }

void NAS_IP_Str_To_Bytes(const char* ip, uint8_t out[4]) {
  if (!ip || !out) return;
  char copy[17] = {};
  memcpy(copy, ip, strnlen(ip, 16));
  char* save = nullptr;
  int i = 0;
  for (char* part = strtok_r(copy, ".", &save); part && i < 4; part = strtok_r(nullptr, ".", &save))
    out[i++] = static_cast<uint8_t>(strtol(part, nullptr, 10));
}

namespace {

long port_of(const UnitInfo* u) {
  char text[9] = {};
  memcpy(text, u->trigger_port, strnlen(u->trigger_port, sizeof u->trigger_port));
  return strtol(text, nullptr, 10);
}

}  // namespace

int NAS_Find_NAS_DB(const UnitInfo* unit) {
  if (!unit) return -1;
  uint8_t want[4] = {};
  NAS_IP_Str_To_Bytes(unit->ip, want);
  long port = port_of(unit);
  for (int i = 0; i < NAS_DB.count; ++i) {
    uint8_t have[4] = {};
    NAS_IP_Str_To_Bytes(NAS_DB.units[i].ip, have);
    if (memcmp(have, want, 4) == 0 && port_of(&NAS_DB.units[i]) == port) return i;
  }
  return -1;
}

int NAS_Add_NAS_DB(const UnitInfo* unit, const char* source, const char* mount_point) {
  if (!unit) return NAS_DB.count;
  if (NAS_Find_NAS_DB(unit) >= 0) return NAS_DB.count;
  size_t n = static_cast<size_t>(NAS_DB.count) + 1;
  // New arrays first: a failure leaves the table as it was.
  UnitInfo* units = static_cast<UnitInfo*>(malloc(n * sizeof(UnitInfo)));
  tNASPathPair* paths = static_cast<tNASPathPair*>(malloc(n * sizeof(tNASPathPair)));
  if (!units || !paths) {
    NAS_LOG("no memory for NAS row %zu\n", n);
    free(units);
    free(paths);
    return NAS_DB.count;
  }
  if (NAS_DB.count) {
    memcpy(units, NAS_DB.units, (n - 1) * sizeof(UnitInfo));
    memcpy(paths, NAS_DB.paths, (n - 1) * sizeof(tNASPathPair));
  }
  memcpy(&units[n - 1], unit, sizeof(UnitInfo));
  tNASPathPair& p = paths[n - 1];
  memset(&p, 0, sizeof p);
  snprintf(p.src, sizeof p.src, "%s", source ? source : "");
  snprintf(p.mpt, sizeof p.mpt, "%s", mount_point ? mount_point : "");
  free(NAS_DB.units);
  free(NAS_DB.paths);
  NAS_DB.units = units;
  NAS_DB.paths = paths;
  NAS_DB.count = static_cast<int32_t>(n);
  return NAS_DB.count;
}

int NAS_Del_NAS_DB(const UnitInfo* unit) {
  int at = NAS_DB.count > 0 ? NAS_Find_NAS_DB(unit) : -1;
  if (at >= 0) {
    if (NAS_DB.count == 1) {
      free(NAS_DB.units);
      free(NAS_DB.paths);
      NAS_DB.units = nullptr;
      NAS_DB.paths = nullptr;
      NAS_DB.count = 0;
    } else {
      // Rows after the removed one move up by one, in both arrays alike.
      int left = NAS_DB.count - at - 1;
      memmove(&NAS_DB.units[at], &NAS_DB.units[at + 1], static_cast<size_t>(left) * sizeof(UnitInfo));
      memmove(&NAS_DB.paths[at], &NAS_DB.paths[at + 1], static_cast<size_t>(left) * sizeof(tNASPathPair));
      NAS_DB.count -= 1;
    }
  }
  NAS_Print_DB();
  return NAS_DB.count;
}

void NAS_Print_DB() {
  printf("[%s() %d] ===========***************============\n", __func__, __LINE__);
  for (int i = 0; i < NAS_DB.count; ++i) {
    const UnitInfo& u = NAS_DB.units[i];
    printf("[%s() %d] NAS_DB[%d/%d] : [%.*s:%.*s]\n", __func__, __LINE__, i, NAS_DB.count,
           static_cast<int>(strnlen(u.ip, sizeof u.ip)), u.ip,
           static_cast<int>(strnlen(u.trigger_port, sizeof u.trigger_port)), u.trigger_port);
  }
  printf("[%s() %d] ***********===============************\n", __func__, __LINE__);
}
