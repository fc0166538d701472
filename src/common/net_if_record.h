// One stanza of "/mtd1/interfaces" as the configuration store hands it to
// the interfaces writer of the network layer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/byte_order.h"

#pragma pack(push, 1)
struct tNetIfRecord {
  int32_t fd;
  u8 kind;       // 0 eth0, 1 eth1, 2 loopback, 4 the "auto" line, 5 named interface
  char name[16];
  u8 method;     // 0 static, 1 dhcp, 2 qonet; kind 4: bit 0 eth0, 1 eth1, 2 lo, 3 rausb0
  u8 address[4];
  u8 netmask[4];
  u8 gateway[4];
  u8 nameserver[4];
  u8 spare[2];
};
#pragma pack(pop)
static_assert(sizeof(tNetIfRecord) == 40 && offsetof(tNetIfRecord, method) == 21 &&
              offsetof(tNetIfRecord, address) == 22 && offsetof(tNetIfRecord, nameserver) == 34);
