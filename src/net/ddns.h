// Dynamic DNS: the registration record and its update.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/byte_order.h"

#pragma pack(push, 1)
// The DDNS record kept in "/mtd1/ddns_parms".
struct tDdnsParms {
  // The unit's name in front of the service's domain. Brand 243's service
  // reads the text from byte 16 on as its login name, so there the name
  // ends within the first 16 bytes.
  char host[48];
  be16 port;         // the port the registration announces
  int8_t activate;
  int8_t reg_state;
  sbe32 update_time;  // time of the last update
};
#pragma pack(pop)
static_assert(sizeof(tDdnsParms) == 56 && offsetof(tDdnsParms, port) == 48 &&
              offsetof(tDdnsParms, update_time) == 52);
constexpr size_t kDdnsHostLen = 16;  // the host name's bytes at the start of host
constexpr size_t kDdnsLoginAt = 16;  // brand 243's login name in host

// Reads "/mtd1/ddns_parms": 0; -1 when it is missing (out all zero) or
// shorter than the record (out holds what was read).
int get_ddns_parms(tDdnsParms* out);
// Replaces "/mtd1/ddns_parms" whole (0600). 0 or -1.
int save_ddns_parms(const tDdnsParms* rec);
// Registers the unit's address of ifname with the brand's service; the
// model and version texts (either may be null or empty) go with it. 0 done,
// 1 the host name is taken, -1 failed, else the length of an unknown reply.
// Brands other than 243 also store the result in the state descriptor.
int DDNS_Update(const char* ifname, const char* model, const char* version);
// The DDNS record kept across restarts, read once at start-up: 0, or -1
// when there is none.
int load_ddns_status();

// The brand's DDNS service, "host[:port]" (board settings, defaults under
// the reserved ".example" domain so nothing leaves an unset unit), and the
// domain brand 243's names are registered under.
std::string DDNS_ServiceHost(unsigned brand);
std::string DDNS_Domain243();
// The domain a brand's names are shown under (brands 2 and 7, 14, 243 and
// one for all others), and the mail relay of the default service: board
// settings beside the services' hosts, with ".example" defaults.
std::string DDNS_ServiceDomain(unsigned brand);
std::string DDNS_MailRelay();
// Brand 243's mail domain, beside its DDNS domain: the alarm mails' sender
// is the unit's DDNS name there.
std::string DDNS_MailDomain243();

// Readers of the services' replies (len bytes at reply, no NUL needed).
// Brand 243's public address: the text after the reply's first 12
// characters up to a line end, at most cap - 1 characters.
void DDNS_PublicAddress(const char* reply, size_t len, char* out, size_t cap);
// The register reply's result: 0 succeeded, 1 already registered, else len.
int DDNS_RegisterResult(const char* reply, size_t len);
// Brand 243's update reply: 0 when it holds "good", else -1.
int DDNS_UpdateResult(const char* reply, size_t len);
