// eth0's settings read back: the interfaces file, the DHCP client's lease
// (its values come from whatever DHCP server answered) and the resolver
// file it writes, each a piece of the input.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "net/ip_query.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  FUZZ_Root();
  if (size > 65536) return 0;
  FuzzInput in(data, size);
  const uint8_t count = in.U8() % 5;
  const std::string ifaces = in.Piece(), lease = in.Piece(), resolv = in.Rest();
  FUZZ_WriteFile("/mtd1/interfaces", ifaces.data(), ifaces.size());
  FUZZ_WriteFile("/etc/dhcpc/dhcpcd-eth0.info", lease.data(), lease.size());
  FUZZ_WriteFile("/etc/resolv.conf", resolv.data(), resolv.size());
  uint8_t ip[4], mask[4], gw[4], dns[4 * 4];
  query_ip_get_eth0_setting(ip, mask, gw, dns, count);
  query_ip_get_dns(0, dns);
  return 0;
}
