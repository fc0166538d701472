// A datagram of the ping's raw socket (IP header, then ICMP) as it comes
// off the wire: the check that it is the echo reply we wait for, and the
// round trip from the time stamp it carries back.
#include <cstdlib>

#include "common/ping.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  // The seeds answer echo 7 of id 0x4242, sent a second before this.
  const struct timeval now = {1600000001, 250000};
  PingReply r;
  const int got = PING_ParseReply(data, size, 0x4242, 7, now, &r);
  if (got == 1 && (r.icmp_len < 8 || static_cast<size_t>(r.icmp_len) > size)) abort();
  return 0;
}
