// An SMTP server's reply as the mail dialogue reads it (multi-line replies
// and their codes), and the zone at the end of its greeting.
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "net/smtp_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  if (size > 65536) return 0;
  // Exact-size copies so a read past the end is caught.
  const std::vector<char> reply(data, data + size);
  int code = 0;
  for (size_t cut = 0; cut <= reply.size() && cut < 64; ++cut) SMTP_ReplyDone(reply.data(), cut, &code);
  SMTP_ReplyDone(reply.data(), reply.size(), &code);
  char zone[6];
  SMTP_GreetingZone(reply.data(), reply.size(), zone);
  return 0;
}
