// The web server's users file: the unit's 16 accounts as the web server
// reads them, written whole and never through a link.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/byte_order.h"

struct StateDesc;

constexpr const char* kWebUsersFile = "/mtd1/conf/users.db";
constexpr const char* kWebUsersLink = "/etc/appWeb/users.db";
constexpr int kWebUsers = 16;

#pragma pack(push, 1)
struct tWebUser {
  be32 enabled;  // 1 when the account's level is above 0
  char tag[4];   // "DVR", or "NVR" for brand 243
  u8 zero[24];
  char name[32];
  char password[32];
};
#pragma pack(pop)
static_assert(sizeof(tWebUser) == 96 && offsetof(tWebUser, name) == 32 && offsetof(tWebUser, password) == 64);

// The calls into the web layer; the file writer is ours, the reload does
// nothing until the web server fills it.
struct tWebUsersOps {
  int (*RMT_ChangePassword)(const tWebUser* users, int count);
  int (*RMT_ReloadConfig)();
};
tWebUsersOps* CORE_WebUsersOps();
void CORE_ResetWebUsersOps();

// Builds the records from the configuration's accounts.
void DVR_BuildWebUsers(const StateDesc* sd, tWebUser out[kWebUsers]);
// Writes buf as the file: 0600, a fresh regular file synced and renamed
// over the old name, so a link there is replaced and its target left alone.
// 0, or -1 (the old file stays).
int DVR_WriteWebUsersBytes(const void* buf, size_t len);
// The default row: the records themselves as the file. 0, or -1.
int DVR_WriteWebUsersFile(const tWebUser* users, int count);
// The file through the row, the web server's link to it, then the reload unless no_reload is 1: the
// result of the last step.
int DVR_ExportWebUsers(StateDesc* sd, int no_reload);
