// One result of a name lookup, as the program's resolver (net/dns_resolver.h)
// returns it in the caller's 10 zeroed 8-byte entries. Kept here so that
// the lookup's callers below net share the record.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct DNS_Entry {
  uint8_t valid;        // 1 filled
  uint8_t name_offset;  // MX: low byte of the exchanger name's place in the reply
  uint8_t preference;   // MX: low byte of the preference
  uint8_t type;         // 1 A, 15 MX
  uint32_t addr;        // network byte order
};
#pragma pack(pop)
static_assert(sizeof(DNS_Entry) == 8, "result entries are 8 bytes");

constexpr int DNS_MAX_ENTRIES = 10;
constexpr int DNS_TYPE_A = 1;
constexpr int DNS_TYPE_MX = 15;
