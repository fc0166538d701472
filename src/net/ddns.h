// Dynamic DNS: the registration record and its update.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/byte_order.h"

#pragma pack(push, 1)
// The DDNS record kept in "/mtd1/ddns_parms".
struct tDdnsParms {
  char host[48];
  be16 port;         // the port the registration announces
  int8_t activate;
  int8_t reg_state;
  sbe32 update_time;  // time of the last update
};
#pragma pack(pop)
static_assert(sizeof(tDdnsParms) == 56 && offsetof(tDdnsParms, port) == 48 &&
              offsetof(tDdnsParms, update_time) == 52);

int get_ddns_parms(tDdnsParms* out);
int ddns_parms(const tDdnsParms* rec);
// Registers the unit's address of ifname with the brand's service; the
// model and version texts (either may be null or empty) go with it. 0 done,
// 1 the host name is taken, -1 failed, else the length of an unknown reply.
int DDNS_Update(const char* ifname, const char* model, const char* version);
// The DDNS status kept across restarts, read once at start-up.
int load_ddns_status();
