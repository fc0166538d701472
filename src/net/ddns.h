// Dynamic DNS: the registration record and its update.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
// The DDNS record kept in "/mtd1/ddns_parms".
struct tDdnsParms {
  char host[48];
  uint16_t port;
  int8_t activate;
  int8_t reg_state;
  int32_t update_time;
};
#pragma pack(pop)
static_assert(sizeof(tDdnsParms) == 56 && offsetof(tDdnsParms, port) == 48 &&
              offsetof(tDdnsParms, update_time) == 52);

int get_ddns_parms(tDdnsParms* out);
int ddns_parms(const tDdnsParms* rec);
// Registers the unit's address of ifname; 0 done, 1 the host name is taken.
// The two replies (48 bytes each) are the service's answer texts.
int DDNS_Update(const char* ifname, char* reply_a, char* reply_b);
