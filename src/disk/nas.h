// NAS units of our own line: their small HTTP interface (requests, the
// KEY=[value] replies parsed into one chain of records per storage, the
// 60-s query cache), the table of units whose storages are in use, NFS
// mounting, formatting, and the check thread that takes storages this
// recorder used before back into use.
//
// Contract:
// - Requests are plain GETs without credentials; a unit that does not
//   answer yields no records, so every reader sees "no value".
// - NAS_DB is guarded by gNASLock (NAS_Lock/NAS_Unlock, recursive); the
//   table functions take no lock themselves. The lock exists from program
//   start: the store's start-up takes it before NAS_Create runs.
// - The module reaches the store, the core and the LAN discovery (all above
//   it) through NAS_Ops() (nas_ops.h).
#pragma once

#include <pthread.h>

#include <cstdarg>
#include <cstdint>
#include <ctime>

struct UnitInfo;
struct StateDesc;

constexpr int kNASKeys = 18;
constexpr int kNASStorages = 4;
constexpr int kNASNfsSlots = 8;

// Key indexes: the bit of a key in the masks of NAS_Getmd.
enum {
  NAS_KEY_INPUTURI = 0, NAS_KEY_MDCAPACITY, NAS_KEY_MDCAPACITYBYTE, NAS_KEY_MDDISK,
  NAS_KEY_MDDISKFAULT, NAS_KEY_MDDISKNUM, NAS_KEY_MDFREESPACE, NAS_KEY_MDFREESPACEBYTE,
  NAS_KEY_MDKEY, NAS_KEY_MDMPT, NAS_KEY_MDNAME, NAS_KEY_MDNFS, NAS_KEY_MDNUMOFDVR,
  NAS_KEY_MDSTATUS, NAS_KEY_MDSTATUSPERCENT, NAS_KEY_MDTYPE, NAS_KEY_MDUSEDSPACE,
  NAS_KEY_MDUSEDSPACEBYTE,
};
constexpr uint64_t NAS_BIT(int key) { return uint64_t{1} << key; }

// The reply keys in byte order, searched by bisection.
extern const char* const NAS_KeyTable[kNASKeys];

// One storage's facts as the unit sent them (NUL-terminated texts, zero
// when absent). mddisknum comes before mddiskfault here although its key
// sorts after it.
struct tNASMDInfo {
  char inputuri[32];
  char mdcapacity[16];
  char mdcapacitybyte[16];
  char mddisk[16];
  char mddisknum[16];
  char mddiskfault[16];
  char mdfreespace[16];
  char mdfreespacebyte[32];
  char mdkey[32];
  char mdmpt[16];
  char mdname[16];
  char mdnfs[kNASNfsSlots][32];
  char mdnumofdvr[16];
  char mdstatus[16];
  char mdstatuspercentage[16];
  char mdtype[16];
  char mdusedspace[16];
  char mdusedspacebyte[32];
  tNASMDInfo* next;  // the storage's next record (a key repeated in its block)
};

// A caller's cache of one unit's reply. Zeroed: empty.
struct tNASMDCache {
  tNASMDInfo* md[kNASStorages];
  time_t fillTime;
  uint32_t stale;  // non-zero: ask the unit again
};

struct tNASQuery {
  const UnitInfo* unit;
  const char* uri;   // the request after the host part
  va_list* args;     // formatted into uri; null: uri as it stands
  tNASMDInfo* md[kNASStorages];
};

// Source and mount point of the storage added with a unit.
struct tNASPathPair {
  char src[256];
  char mpt[256];
};

struct tNASDB {
  int32_t count;
  UnitInfo* units;
  tNASPathPair* paths;
};
extern tNASDB NAS_DB;

extern pthread_mutex_t gNASLock;
void NAS_Lock();
void NAS_Unlock();

// Growing text: appends at off, returns the characters appended (0 when
// the buffer could not grow).
int NASvsprintf(char** buf, int off, int* size, const char* fmt, va_list ap);
int NASsprintf(char** buf, int off, int* size, const char* fmt, ...) __attribute__((format(printf, 4, 5)));

// "ip/req" for port "80", else "ip:port/req" (heap text; null unit: null).
char* NAS_Make_URL(const UnitInfo* unit, const char* req, va_list* args);
int NAS_Query(tNASQuery* q);
int NAS_Reply_Handler(char* body, tNASQuery* q);
int NAS_Set_Value(tNASMDInfo** head, const char* text, int idx);
// The value in one line's text after its key: *value points into text;
// its length, or -1 when there is none.
int NAS_Get_Value(const char* text, int idx, const char** value);
int NAS_StrCmp(const char* a, const char* b);
int NAS_BSearch(const char* key, const char* const* table, int count, int (*cmp)(const char*, const char*));
char* NAS_Get_Inter_nas_device_info(tNASMDInfo* rec, int idx);
int NAS_Getmd(const UnitInfo* unit, int storage, tNASMDCache* cache, uint64_t mask, const char* fmt, ...);
void NAS_Free_MD_List(tNASMDInfo** head);
void NAS_Free_All_MD(tNASMDInfo** md);
void NAS_Print_MD(const tNASMDInfo* rec);

// 0 every storage ready, n > 0 storage n (from 1) not ready, -1 none.
int NAS_ALL_MD_IS_Ready(const UnitInfo* unit);
int NAS_ALL_NAS_IS_Ready();
// Writes "ip:export" to source when the storage may be mounted and returns
// its length; -1 when it may not; 0 for a null source.
int NAS_Get_MD_Mount_Src(const UnitInfo* unit, int storage, char* source, tNASMDCache* cache);

int NAS_Find_NAS_DB(const UnitInfo* unit);
int NAS_Add_NAS_DB(const UnitInfo* unit, const char* source, const char* mount_point);
int NAS_Del_NAS_DB(const UnitInfo* unit);
void NAS_Print_DB();
void NAS_IP_Str_To_Bytes(const char* ip, uint8_t out[4]);

int NAS_Create(StateDesc* sd);
// The check pass's mutex: a page holds it while it works on the units and
// the check thread skips its passes meanwhile. NAS_CheckTryHold: 0 taken.
void NAS_CheckHold();
void NAS_CheckRelease();
int NAS_CheckTryHold();
void NAS_Destroy();
// The units on the interface's network ("eth1" when null); *units is the
// caller's to free.
int NAS_Search_All_NAS(const char* iface, UnitInfo** units);
// 1 mounted (there, when mount_point is given), 0 not, -1 error.
int NAS_Is_Mounted(const char* source, const char* mount_point);
// 0 mounted afterwards, 1 not.
int NAS_Mount(const char* mount_point, const char* source);
void NAS_Umount_All_NAS_DB();
// 1 when the unit reports a running format, else 0.
int NAS_Format(const UnitInfo* unit, tNASMDCache* cache, int storage);
int NAS_Format_All_MD(const UnitInfo* unit);
int NAS_Format_All_NAS_DB();
// A percentage, 200 when the format is over, 300 when unclear.
int NAS_GetFormatStatus(const UnitInfo* unit, tNASMDCache* cache, int storage);
// 0; -1 (also for a link planted as "ID").
int NAS_SaveID(const char* folder, const UnitInfo* unit);
// Units 0-5: "B" ... "PB"; target 5 picks one. out: 32 bytes.
void NAS_Convert_Storage_Size_Unit(uint64_t value, int from, int to, char* out);
void NAS_PrintVersion();
